// The settings window's Preferences tab against the real program.
import { describe, expect, it } from "vitest";
import { homeFileExists, readHomeFile } from "./files.mjs";
import { useBrowserSuite } from "./shared-browser";

const suite = useBrowserSuite();

describe("Preferences", () => {
  it("theme, refresh interval, launch at login and look-back reach the program", async () => {
    const app = await suite.startApp();
    const { page, answered } = await suite.open(app, { route: "/settings", viewport: { width: 680, height: 560 } });
    await page.getByRole("tab", { name: "Preferences" }).click();
    const isDark = () => page.evaluate(() => document.documentElement.classList.contains("dark"));

    await page.getByLabel("Theme").selectOption({ label: "Dark" });
    await expect.poll(isDark).toBe(true);
    expect(((await app.invoke("get_settings")) as { theme: string }).theme).toBe("dark");
    await page.getByLabel("Theme").selectOption({ label: "Light" });
    await expect.poll(isDark).toBe(false);

    await page.getByLabel("Refresh interval").selectOption({ label: "Every hour" });
    await expect.poll(async () => ((await app.invoke("get_settings")) as { poll_interval_minutes: number }).poll_interval_minutes).toBe(60);

    const autostart = ".config/autostart/com.ledgerlark.app.desktop";
    expect(homeFileExists(app.home, autostart)).toBe(false);
    const toggle = page.getByRole("switch", { name: "Launch at login" });
    await toggle.click();
    await expect.poll(() => homeFileExists(app.home, autostart)).toBe(true);
    expect(readHomeFile(app.home, autostart)).toMatch(/^Exec=\/.*ledgerlark$/m);
    await expect.poll(() => toggle.getAttribute("aria-checked")).toBe("true");
    await toggle.click();
    await expect.poll(() => homeFileExists(app.home, autostart)).toBe(false);
    expect(((await app.invoke("get_settings")) as { launch_at_login: boolean }).launch_at_login).toBe(false);

    const refreshes = () => answered.filter((c) => c === "refresh_all_providers").length;
    expect(refreshes()).toBe(0);
    await page.getByLabel("Usage lookback").selectOption({ label: "Last 90 days" });
    await expect.poll(refreshes).toBe(1);
    expect(((await app.invoke("get_settings")) as { usage_lookback_days: number }).usage_lookback_days).toBe(90);
    // Other changes start none.
    await page.getByLabel("Refresh interval").selectOption({ label: "Every 5 min" });
    await page.waitForTimeout(500);
    expect(refreshes()).toBe(1);
  });
});
