// A service that answers, then fails: the card and the API Keys row keep the
// figures of the good refresh and say why the last one failed and when the
// figures are from; a provider that never answered says its error, not "waiting".
import { describe, expect, it } from "vitest";
import { otherScheme, screenshot } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";

const suite = useBrowserSuite();

const BALANCE = {
  is_available: true,
  balance_infos: [{ currency: "CNY", total_balance: "110.00", granted_balance: "10.00", topped_up_balance: "100.00" }],
};

describe("failed refresh", () => {
  it("keeps the good figures, shows the error with their time, and a provider without figures shows its error", async () => {
    let deepseekUp = true;
    suite.services.route("GET", "/user/balance", () => (deepseekUp ? { body: BALANCE } : { status: 503, body: "busy" }));
    suite.services.route("GET", "/v1/users/me/balance", { status: 401, body: {} });
    const app = await suite.startApp();
    await app.invoke("save_credential", { providerId: "deepseek", credential: "sk-deepseek-good" });
    await app.invoke("save_credential", { providerId: "kimi", credential: "sk-kimi-rejected" });
    await app.invoke("refresh_provider", { providerId: "deepseek" });
    deepseekUp = false;
    const failed = (await app.invoke("refresh_provider", { providerId: "deepseek" })) as { error: string };
    expect(failed.error).toBe("HTTP 503: busy");
    await app.invoke("refresh_provider", { providerId: "kimi" });

    const { page, errors } = await suite.open(app, { viewport: { width: 380, height: 900 }, timezoneId: "Asia/Shanghai" });
    const deepseek = page.locator('[data-provider-id="deepseek"]');
    await deepseek.locator("[data-card-error]").waitFor();
    const text = (await deepseek.textContent())!;
    expect(text).toContain("HTTP 503: busy");
    expect(text).toContain("¥110.00");
    expect(await deepseek.locator("[data-stale-figures]").textContent()).toMatch(/^刷新失败，以下为 .+ 的数据$/);

    const kimi = page.locator('[data-provider-id="kimi"]');
    const kimiText = (await kimi.textContent())!;
    expect(kimiText).toContain("Unauthorized: Invalid Kimi API key");
    expect(kimiText).not.toContain("已连接，等待拉取数据…");
    expect(await kimi.locator("[data-stale-figures]").count()).toBe(0);
    await screenshot(page, "failed-refresh-popup");

    const settings = await suite.open(app, { route: "/settings", viewport: { width: 680, height: 900 }, timezoneId: "Asia/Shanghai" });
    const row = settings.page.locator('[data-credential-row="deepseek"]');
    await row.getByText("✓ Connected").waitFor();
    const rowError = row.locator("[data-row-error]");
    await rowError.waitFor();
    expect(await rowError.textContent()).toMatch(/^⚠ HTTP 503: busy· 刷新失败，以下为 .+ 的数据$/);
    await screenshot(settings.page, "failed-refresh-api-keys");
    expect(errors).toEqual([]);

    // Both themes, each on a system of the other scheme: the card's error box and
    // the row's error under its badge in the theme's colours.
    for (const theme of ["light", "dark"] as const) {
      await app.invoke("save_settings", { settings: { theme } });
      const dark = theme === "dark";
      const isDark = (p: typeof page) => p.evaluate(() => document.documentElement.classList.contains("dark"));
      const popup = await suite.open(app, { viewport: { width: 380, height: 900 }, timezoneId: "Asia/Shanghai", colorScheme: otherScheme(theme) });
      await popup.page.locator('[data-provider-id="deepseek"] [data-card-error]').waitFor();
      await expect.poll(() => isDark(popup.page)).toBe(dark);
      await screenshot(popup.page, `failed-refresh-popup-${theme}`);
      const keys = await suite.open(app, { route: "/settings", viewport: { width: 680, height: 900 }, timezoneId: "Asia/Shanghai", colorScheme: otherScheme(theme) });
      await keys.page.locator('[data-credential-row="deepseek"] [data-row-error]').waitFor();
      await expect.poll(() => isDark(keys.page)).toBe(dark);
      await screenshot(keys.page, `failed-refresh-api-keys-${theme}`);
    }
  });
});
