// The dashboard: its tabs, the alerts list with local times, and the CSV export.
import { describe, expect, it } from "vitest";
import { otherScheme, screenshot, type RunningApp } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";
import { dataDbPath, runSql, startYearApp } from "./yearData.mjs";

const suite = useBrowserSuite();
let yearApp: Promise<RunningApp> | null = null;
const year = () => (yearApp ??= startYearApp(suite));

describe("dashboard", () => {
  it("providers in two columns from 768 px, alerts with their local times, dismissal, screenshots", async () => {
    const app = await year();
    runSql(
      dataDbPath(app),
      "INSERT INTO alert_events (rule_id, provider_id, message, fired_at) VALUES " +
        "(1, NULL, 'Monthly spend $1,433.50 is above $100.00', '2026-03-01 16:30:00')," +
        "(4, 'cursor', 'Cursor 用量 92.0% 已超过 80%', '2026-03-02 23:05:09');",
    );
    const { page } = await suite.open(app, { route: "/dashboard", viewport: { width: 1100, height: 700 }, timezoneId: "Asia/Shanghai" });
    await page.waitForSelector('[data-provider-id="custom_11"]');
    const x = (id: string) => page.locator(`[data-provider-id="${id}"]`).evaluate((e) => e.getBoundingClientRect().x);
    // Sorted as the popup sorts: the first two cards side by side.
    const firstTwo = await page.locator("[data-provider-id]").evaluateAll((els) => els.slice(0, 2).map((e) => e.getBoundingClientRect().y));
    expect(firstTwo[0]).toBe(firstTwo[1]);
    await page.setViewportSize({ width: 767, height: 700 });
    expect(await x("custom_1")).toBe(await x("anthropic"));
    await page.setViewportSize({ width: 1100, height: 700 });

    await page.getByRole("button", { name: "Alerts" }).click();
    await expect.poll(() => page.locator("h1").textContent()).toBe("Alerts");
    const rows = page.locator("[data-alert-id]");
    expect(await rows.count()).toBe(2);
    // Newest first, at its local time (UTC+8).
    const first = await rows.first().innerText();
    expect(first).toContain("Cursor 用量 92.0% 已超过 80%");
    expect(first).toContain(new Date(Date.UTC(2026, 2, 3, 7, 5, 9)).toLocaleString("en-US", { timeZone: "UTC" }));
    for (const theme of ["light", "dark"] as const) {
      await app.invoke("save_settings", { settings: { theme } });
      const shot = await suite.open(app, { route: "/dashboard", viewport: { width: 1100, height: 700 }, colorScheme: otherScheme(theme) });
      await shot.page.waitForSelector("[data-provider-id]");
      await shot.page.getByRole("button", { name: "Alerts" }).click();
      await shot.page.waitForSelector("[data-alert-id]");
      await screenshot(shot.page, `dashboard-alerts-${theme}`);
    }
    await rows.first().getByRole("button", { name: "Dismiss" }).click();
    await expect.poll(() => rows.count()).toBe(1);
    await rows.first().getByRole("button", { name: "Dismiss" }).click();
    await expect.poll(() => page.getByText("No active alerts").count()).toBe(1);
    // The page drops a dismissed alert before its command has ended.
    await expect.poll(() => app.invoke("get_active_alerts")).toEqual([]);
  });

  it("the export saves ledgerlark-30-days.csv with the program's 30-day CSV", async () => {
    const app = await year();
    const { page } = await suite.open(app, { route: "/dashboard", viewport: { width: 1100, height: 700 } });
    await page.waitForSelector("[data-provider-id]");
    let asked: unknown = null;
    page.on("request", (r) => {
      if (r.url().endsWith("/ipc/export_history_csv")) asked = r.postDataJSON();
    });
    // The file's bytes and type, as handed to the web view.
    await page.evaluate(() => {
      const w = window as unknown as { saved: Blob[] };
      w.saved = [];
      const make = URL.createObjectURL.bind(URL);
      URL.createObjectURL = (b: Blob) => (w.saved.push(b), make(b));
    });
    const button = page.getByRole("button", { name: "Export CSV (30 days)" });
    const [download] = await Promise.all([page.waitForEvent("download"), button.click()]);
    expect(download.suggestedFilename()).toBe("ledgerlark-30-days.csv");
    const [type, text] = await page.evaluate(async () => {
      const b = (window as unknown as { saved: Blob[] }).saved[0];
      return [b.type, await b.text()];
    });
    expect(type).toBe("text/csv;charset=utf-8;");
    const lines = text.split(/\r?\n/);
    expect(lines[0]).toBe("Provider,Category,Date,Cost,Currency");
    // Zhipu's amounts are yuan and say so; the others are dollars.
    expect(lines.some((l) => l.startsWith("智谱") && l.endsWith(",CNY"))).toBe(true);
    expect(lines.some((l) => l.startsWith("OpenAI,") && l.endsWith(",USD"))).toBe(true);
    expect(lines.length).toBeGreaterThan(30);
    expect(text).toBe(await app.invoke("export_history_csv", { days: 30 }));
    expect(await button.isEnabled()).toBe(true);
    expect(asked).toEqual({ days: 30 });
  });
});
