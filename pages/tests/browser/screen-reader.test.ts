// What a screen reader is given, from the accessibility tree: icon-only controls
// named in words (with the provider where a list holds one per provider), letter
// tiles and emoji left out; Chinese texts marked zh-CN and English ones not; one
// polite status region per window announcing the results of actions, and alerts
// for failures that need action.
import { describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import type { RunningApp } from "./harness.mjs";
import { languageFaults } from "./language";
import { CODEX_API_KEY_LOGIN, DEVICE_CODE, installFakeCodex } from "./loginFakes";
import { useBrowserSuite } from "./shared-browser";
import { dataDbPath, routeYearServices, runSql, startYearApp } from "./yearData.mjs";

const suite = useBrowserSuite();
let year: Promise<RunningApp> | null = null;
let codex: Promise<RunningApp> | null = null;

/** A program whose Codex CLI holds an API key (the switch warning) and has no `claude` to log in with. */
async function codexApp() {
  const app = await suite.startApp({ homeFiles: CODEX_API_KEY_LOGIN });
  installFakeCodex(app.home);
  await app.waitForLog(/Provider refresh complete/, 60_000);
  return app;
}

/** Glyphs that are pictures: never part of what is read. */
const PICTURES = ["📊", "✨", "🔐", "🔑", "✅", "⚠", "ℹ", "🔍", "↗", "✕", "⌶", "</>"];

const snapshotOf = (page: Page) => page.locator("body").ariaSnapshot();

function expectNoPictures(snapshot: string, view: string) {
  for (const p of PICTURES) expect(snapshot, `${view}: ${p}`).not.toContain(p);
  // A tile's letter would stand alone before the provider's name.
  expect(snapshot, view).not.toMatch(/- text: [A-Z?] [A-Z]/);
}

/** The status region's text once it reads `expected`. */
async function expectAnnounced(page: Page, expected: string | RegExp) {
  const region = page.getByRole("status");
  await expect.poll(() => region.innerText(), { timeout: 20_000 }).toMatch(expected instanceof RegExp ? expected : exactly(expected));
}
/** Presses Enter on a control once it is active (a refresh button spins 650 ms at least). */
async function pressWhenActive(control: Locator) {
  await expect.poll(() => control.getAttribute("aria-disabled")).toBe(null);
  await control.press("Enter");
}
const exactly = (text: string) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);

describe("what a screen reader is given", () => {
  it("names icon-only controls in words and leaves tiles and emoji out", async () => {
    const app = await (year ??= startYearApp(suite));
    const popup = await suite.open(app, { viewport: { width: 380, height: 900 } });
    await popup.page.waitForSelector('[data-provider-id="custom_11"]');
    const popupTree = await snapshotOf(popup.page);
    for (const name of ["Refresh all providers", "Refresh DeepSeek", "Refresh OpenCode", "Refresh 智谱 GLM (Z.ai)", "一键检测"])
      expect(popupTree).toContain(`- button "${name}"`);
    expectNoPictures(popupTree, "popup");

    const dash = await suite.open(app, { route: "/dashboard", viewport: { width: 1100, height: 700 } });
    await dash.page.waitForSelector('[data-provider-id="custom_11"]');
    const dashTree = await snapshotOf(dash.page);
    expect(dashTree).toContain('- button "Export CSV (30 days)"');
    expectNoPictures(dashTree, "dashboard");

    const settings = await suite.open(app, { route: "/settings", viewport: { width: 680, height: 900 } });
    const row = settings.page.locator('[data-credential-row="deepseek"]');
    await row.getByText("✓ Connected").waitFor();
    await row.getByLabel("API Key").fill("sk-typed");
    const rowTree = await row.ariaSnapshot();
    expect(rowTree).toMatch(/^- text: DeepSeek Connected$/m);
    for (const name of ["How?", "Open the DeepSeek console", "Test the DeepSeek key", "Save the DeepSeek key", "Remove the DeepSeek key"])
      expect(rowTree).toContain(`- button "${name}"`);
    expectNoPictures(await snapshotOf(settings.page), "API Keys");

    // Fixed Costs: a seeded entry opens its billing page; an added one can be deleted.
    await settings.page.getByRole("tab", { name: "Fixed Costs" }).click();
    const seeded = settings.page.locator('[data-subscription-id="1"]');
    await seeded.waitFor();
    expect(await seeded.ariaSnapshot()).toBe(
      [
        "- listitem:",
        '  - switch "GitHub Copilot" [checked]',
        "  - text: GitHub Copilot DevTools",
        '  - button "$10.00/mo"',
        '  - button "Open billing page"',
      ].join("\n"),
    );
    expect(await settings.page.locator("[data-subscription-id]").filter({ hasText: "云服务器 GPU" }).ariaSnapshot()).toContain(
      '- button "Delete"',
    );
  });

  it("marks Chinese texts zh-CN in every view, and English texts not", async () => {
    const app = await (year ??= startYearApp(suite));
    runSql(
      dataDbPath(app),
      "INSERT INTO alert_events (rule_id, provider_id, message, fired_at) VALUES (2, 'kimi', '💳 Kimi 余额 ¥49.50 低于 ¥50 阈值', datetime('now'));",
    );
    const faults: string[] = [];
    const check = async (page: Page, view: string) => faults.push(...(await languageFaults(page)).map((f) => `${view}: ${f}`));

    const popup = await suite.open(app, { viewport: { width: 380, height: 900 } });
    await popup.page.waitForSelector('[data-provider-id="custom_11"]');
    await popup.page.locator("[data-alert-banner]").waitFor();
    await check(popup.page, "popup");
    const dash = await suite.open(app, { route: "/dashboard", viewport: { width: 1100, height: 700 } });
    await dash.page.waitForSelector('[data-provider-id="custom_11"]');
    await check(dash.page, "dashboard");
    await dash.page.getByRole("button", { name: "Alerts" }).click();
    await dash.page.locator("[data-alert-id]").first().waitFor();
    await check(dash.page, "dashboard alerts");
    const settings = await suite.open(app, { route: "/settings", viewport: { width: 680, height: 900 } });
    await settings.page.locator('[data-credential-row="zhipu"]').getByText("✓ Connected").waitFor();
    await settings.page.locator('[data-credential-row="zhipu"]').getByRole("button", { name: "How?" }).click();
    await check(settings.page, "API Keys");
    await settings.page.getByRole("tab", { name: "Fixed Costs" }).click();
    await settings.page.locator('[data-subscription-id="11"]').waitFor();
    await check(settings.page, "Fixed Costs");

    // Not configured cards, the login panels, the switch warning and a device code.
    const loginApp = await (codex ??= codexApp());
    const bare = await suite.open(loginApp, { viewport: { width: 380, height: 900 } });
    const panel = bare.page.locator('[data-provider-id="codex"] [data-login-action="codex_device_auth"]');
    await panel.waitFor();
    await check(bare.page, "popup not configured");
    await panel.getByRole("button", { name: "我了解，继续切换" }).click();
    await panel.getByRole("button", { name: "连接套餐订阅" }).click();
    await panel.getByTestId("device-code-box").waitFor();
    await check(bare.page, "login panel");
    expect(faults).toEqual([]);
  });

  it("announces results in one polite status region per window, and failures that need action as alerts", async () => {
    const app = await (year ??= startYearApp(suite));
    routeYearServices(suite.services);
    for (const route of ["/popup", "/dashboard", "/settings"]) {
      const { page } = await suite.open(app, { route });
      await page.waitForTimeout(500);
      expect(await page.getByRole("status").count(), route).toBe(1);
      expect(await page.locator('[aria-live="polite"]').count(), route).toBe(1);
    }

    const popup = await suite.open(app, { viewport: { width: 380, height: 900 } });
    const { page } = popup;
    await page.waitForSelector('[data-provider-id="deepseek"]');
    const all = page.getByRole("button", { name: "Refresh all providers" });
    const deepseek = page.getByRole("button", { name: "Refresh DeepSeek" });
    await pressWhenActive(all);
    await expectAnnounced(page, "All providers refreshed");
    expect(await snapshotOf(page)).toContain("- status: All providers refreshed");
    await pressWhenActive(deepseek);
    await expectAnnounced(page, "DeepSeek refreshed");
    suite.services.route("GET", "/user/balance", { status: 503, body: "busy" });
    await pressWhenActive(deepseek);
    await expectAnnounced(page, /^DeepSeek refreshed with an error: HTTP 503/);
    await pressWhenActive(all);
    await expectAnnounced(page, "Providers refreshed, 1 with an error: DeepSeek");
    routeYearServices(suite.services);

    const dash = await suite.open(app, { route: "/dashboard", viewport: { width: 1100, height: 700 } });
    await dash.page.waitForSelector("[data-provider-id]");
    await dash.page.getByRole("button", { name: "Export CSV (30 days)" }).press("Enter");
    await expectAnnounced(dash.page, "Exported the last 30 days to ledgerlark-30-days.csv");

    // A key tested bad and good, saved and removed; OpenCode's billing page saved.
    const settings = await suite.open(app, { route: "/settings", viewport: { width: 680, height: 900 } });
    const row = settings.page.locator('[data-credential-row="deepseek"]');
    await row.getByText("✓ Connected").waitFor();
    suite.services.route("GET", "/user/balance", (r) =>
      r.headers.authorization === "Bearer sk-deepseek-good" ? { body: { is_available: true, balance_infos: [] } } : { status: 401, body: "bad key" },
    );
    await row.getByLabel("API Key").fill("sk-deepseek-bad");
    await row.getByRole("button", { name: "Test the DeepSeek key" }).press("Enter");
    await expectAnnounced(settings.page, /^✗ ./);
    await row.getByLabel("API Key").fill("sk-deepseek-good");
    await row.getByRole("button", { name: "Test the DeepSeek key" }).press("Enter");
    await expectAnnounced(settings.page, "✓ Connection successful — click Save");
    await row.getByRole("button", { name: "Save the DeepSeek key" }).press("Enter");
    await expectAnnounced(settings.page, "DeepSeek key saved");
    await row.getByRole("button", { name: "Remove the DeepSeek key" }).press("Enter");
    await expectAnnounced(settings.page, "DeepSeek key removed");
    const opencode = settings.page.locator('[data-credential-row="opencode"]');
    await opencode.getByLabel("Billing page URL").fill("wrk_announce");
    await opencode.getByRole("button", { name: "Save URL" }).press("Enter");
    await expectAnnounced(settings.page, "Billing page URL saved");
    routeYearServices(suite.services);

    // The device code is announced (in Chinese); a login that cannot start is an alert.
    const loginApp = await (codex ??= codexApp());
    const login = await suite.open(loginApp, { viewport: { width: 380, height: 900 } });
    const codexPanel = login.page.locator('[data-provider-id="codex"] [data-login-action="codex_device_auth"]');
    await codexPanel.getByRole("button", { name: "我了解，继续切换" }).press("Enter");
    await codexPanel.getByRole("button", { name: "连接套餐订阅" }).press("Enter");
    await expectAnnounced(login.page, `浏览器验证码：${DEVICE_CODE}`);
    expect(await login.page.getByRole("status").locator("[lang]").getAttribute("lang")).toBe("zh-CN");
    const claudePanel = login.page.locator('[data-provider-id="claude_code"] [data-login-action="claude_oauth"]');
    await claudePanel.getByRole("button", { name: "连接套餐订阅" }).press("Enter");
    const alert = claudePanel.getByRole("alert");
    await alert.waitFor();
    expect(await alert.innerText()).toBe("未找到 claude 命令，请先安装 CLI");
    expect(await claudePanel.ariaSnapshot()).toContain("- alert: 未找到 claude 命令，请先安装 CLI");
  });
});
