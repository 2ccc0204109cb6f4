// The program's database held by another program: a sqlite3 shell of its own
// with the exclusive lock, so that fetch_all_providers answers "database is
// locked". The pages say the list could not be read (never that nothing is
// connected), keep the last list they showed, and read again until it works.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { EventTap, screenshot, type RunningApp } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";
import { dataDbPath, holdDatabase } from "./yearData.mjs";

const suite = useBrowserSuite();

async function startQuiet() {
  const app = await suite.startApp();
  await app.waitForLog(/Provider refresh complete/, 60_000);
  return app;
}

/** The error the command itself answers while the database is held. */
async function lockedError(app: RunningApp) {
  return app.invoke("fetch_all_providers").then(
    () => "answered",
    (e: string) => e,
  );
}

// Taking all of the program's event streams, so that a page's own is refused.
async function takeEveryStream(app: RunningApp) {
  const taps: EventTap[] = [];
  for (;;) {
    const tap = await EventTap.open(app);
    if (tap.status !== 200) return taps;
    taps.push(tap);
  }
}

describe("the database held by another program", () => {
  it("a popup that never read the list says so, with the error, and shows the list once the database is free", async () => {
    const app = await startQuiet();
    // The settings cannot be read either, so the page keeps the light theme.
    const held = await holdDatabase(dataDbPath(app));
    let page: Page;
    try {
      const expected = await lockedError(app);
      expect(expected).toMatch(/database is locked/);
      ({ page } = await suite.open(app));
      let reads = 0;
      page.on("request", (r) => {
        if (r.url().endsWith("/ipc/fetch_all_providers")) reads++;
      });
      const failure = page.locator("[data-providers-error]");
      await failure.waitFor({ timeout: 40_000 });
      const text = await failure.innerText();
      expect(text).toContain("Providers could not be read");
      expect(text).toContain(expected);
      // No false claims: no empty state, no count of what is connected.
      expect(await page.getByText("No providers connected").count()).toBe(0);
      expect(await page.locator("[data-connected-count]").count()).toBe(0);
      // It reads again, and the error stays on screen meanwhile (no placeholders, no empty state).
      const before = reads;
      await expect.poll(() => reads, { timeout: 30_000 }).toBeGreaterThan(before);
      expect(await failure.count()).toBe(1);
      expect(await page.locator("[data-loading], [data-empty-state]").count()).toBe(0);
      await screenshot(page, "popup-providers-unreadable");
    } finally {
      await held.release();
    }
    await page.locator("[data-provider-id]").first().waitFor({ timeout: 30_000 });
    expect(await page.locator("[data-providers-error]").count()).toBe(0);
    const list = (await app.invoke("fetch_all_providers")) as unknown[];
    await expect.poll(() => page.locator("[data-provider-id]").count()).toBe(list.length);
    expect(await page.locator("[data-connected-count]").textContent()).toMatch(new RegExp(`/${list.length} connected$`));
  }, 120_000);

  it("a dashboard that showed the list keeps it while reading it again fails, and says why", async () => {
    const app = await startQuiet();
    await app.invoke("save_settings", { settings: { theme: "dark" } });
    // The page's stream is refused at first; once it opens, the page reads again.
    const taps = await takeEveryStream(app);
    const { page, waitForCommand } = await suite.open(app, { route: "/dashboard", viewport: { width: 1100, height: 700 }, colorScheme: "light" });
    await waitForCommand("get_settings");
    await page.locator("[data-provider-id]").first().waitFor();
    const shown = await page.locator("[data-provider-id]").count();
    const held = await holdDatabase(dataDbPath(app));
    try {
      taps.pop()!.close();
      const notice = page.locator("[data-providers-error]");
      await notice.waitFor({ timeout: 40_000 });
      expect(await notice.innerText()).toContain("database is locked");
      expect(await notice.innerText()).toContain("Showing the last list read");
      expect(await page.locator("[data-provider-id]").count()).toBe(shown);
      await screenshot(page, "dashboard-providers-read-failed-dark");
    } finally {
      await held.release();
      for (const tap of taps) tap.close();
    }
    await expect.poll(() => page.locator("[data-providers-error]").count(), { timeout: 30_000 }).toBe(0);
    expect(await page.locator("[data-provider-id]").count()).toBe(shown);
  });
});
