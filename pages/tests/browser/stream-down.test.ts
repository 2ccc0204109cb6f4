// A page whose event stream is refused (every one of the program's streams taken)
// misses the events sent meanwhile: once its stream opens it reads the providers
// and the alerts again. And a stream that closes frees its slot at once.
import { describe, expect, it } from "vitest";
import { EventTap, screenshot, type RunningApp } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";
import { dataDbPath, runSql } from "./yearData.mjs";

const suite = useBrowserSuite();
const SUBSCRIPTION = 3;

/** Opens streams until the program refuses one; gives the open ones. */
async function takeEveryStream(app: RunningApp) {
  const taps: EventTap[] = [];
  for (;;) {
    const tap = await EventTap.open(app);
    if (tap.status !== 200) {
      expect(tap.status).toBe(503);
      return taps;
    }
    taps.push(tap);
  }
}

describe("a refused event stream", () => {
  it("is caught up once it opens: the changed cost and the new alert appear", async () => {
    const app = await suite.startApp();
    await app.waitForLog(/Provider refresh complete/, 60_000);
    await app.invoke("update_subscription_cost", { id: SUBSCRIPTION, costMonthly: 1.5 });
    await app.invoke("toggle_custom_subscription", { id: SUBSCRIPTION, enabled: true });

    const taps = await takeEveryStream(app);
    expect(taps.length).toBeGreaterThan(0);
    const { page } = await suite.open(app, { viewport: { width: 380, height: 900 } });
    const refusals: number[] = [];
    page.on("response", (r) => {
      if (r.url().endsWith("/events")) refusals.push(r.status());
    });
    const card = page.locator(`[data-provider-id="custom_${SUBSCRIPTION}"]`);
    await expect.poll(() => card.textContent()).toContain("$1.50");
    // The page keeps asking and is refused.
    await expect.poll(() => refusals.filter((s) => s === 503).length).toBeGreaterThan(0);

    // Meanwhile the cost changes, a refresh tells of new data (the event reaches
    // only the taps; OpenCode is fetched even without a key) and an alert fires.
    const tap = taps[0];
    const before = tap.count("provider-data-updated");
    await app.invoke("update_subscription_cost", { id: SUBSCRIPTION, costMonthly: 9.99 });
    await app.invoke("refresh_provider", { providerId: "opencode" });
    await tap.waitFor("provider-data-updated", before + 1);
    runSql(
      dataDbPath(app),
      "INSERT INTO alert_events (rule_id, provider_id, message, fired_at) VALUES (1, NULL, 'Missed while the stream was down', datetime('now'));",
    );
    await page.waitForTimeout(1500);
    expect(await card.textContent()).toContain("$1.50");
    expect(await page.locator("[data-alert-banner]").count()).toBe(0);

    // One stream closes: the page's next try gets its slot and reads again.
    tap.close();
    await expect.poll(() => card.textContent()).toContain("$9.99");
    await expect.poll(() => page.locator("[data-alert-message]").textContent().catch(() => "")).toBe("Missed while the stream was down");
    expect(refusals.at(-1)).toBe(200);
    await screenshot(page, "popup-caught-up");

    // The closed streams' slots are free at once: as many open again as were closed,
    // with no wait for a keep-alive to notice the closed sockets.
    for (const t of taps.slice(1)) t.close();
    await page.waitForTimeout(200);
    const again = await Promise.all(taps.slice(1).map(() => EventTap.open(app)));
    expect(again.map((t) => t.status)).toEqual(taps.slice(1).map(() => 200));
    for (const t of again) t.close();
  });
});
