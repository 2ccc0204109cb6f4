// Reading in both themes: every visible text of every view and tab at least
// 4.5:1 on the ground behind it, and the graphical parts that carry meaning
// (switch tracks and knobs, chart bars, icons, letter tiles) at least 3:1, in the states a user
// reaches: data, an error, notices, alert banner and list, the empty popup, the
// login panels, a filled add form and one whose cost is refused, a typed key, a
// card while it refreshes.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { GRAPHIC_MIN_CONTRAST, TEXT_MIN_CONTRAST, below, lowest, pageContrasts, parseColour, type Measured } from "./contrast";
import { otherScheme, screenshot, type RunningApp } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";
import { dataDbPath, runSql, startYearApp } from "./yearData.mjs";

const suite = useBrowserSuite();
type Theme = "light" | "dark";

// Each case: the element's text, the drawn text colour and ground expected (±1 per channel).
const FIXTURE = `
<style>#ph::placeholder { color: #767676; }</style>
<div style="background:#fff"><span>hex</span></div>
<div style="background:hsl(0 0% 0%)"><span style="color:hsl(240 100% 50%)">hsl</span></div>
<div style="background:color(srgb 0 0 1)"><span style="color:color(srgb 1 0 0)">color-srgb</span></div>
<div style="background:#fff"><span style="color:oklch(0.5 0 0)">oklch</span><span style="color:oklab(0.5 0 0)">oklab</span></div>
<div style="background:#fff"><span style="color:lab(50% 0 0)">lab</span><span style="color:lch(50% 0 0)">lch</span></div>
<div style="background:#fff"><span style="color:color-mix(in srgb, #000 50%, #fff)">color-mix</span></div>
<div style="color:#336699;background-color:currentcolor"><span style="color:#fff">currentcolor</span></div>
<div style="background:#000"><div style="background:transparent"><span style="color:#fff">transparent</span></div></div>
<div style="background:#fff"><div style="background:rgba(0,0,0,0.5)"><span style="color:rgba(255,255,255,0.5)">translucent</span></div></div>
<div style="background:#000"><div style="opacity:0.5;background:#fff"><span style="color:#000">opacity</span></div></div>
<div style="background:#fff"><div style="opacity:0.5"><div style="opacity:0.5;background:#000"><span style="color:#fff">nested</span></div></div></div>
<div style="background:#fff"><input id="ph" placeholder="placeholder"><input style="color:#595959" value="value"></div>
<div><span style="color:#ef4444">✕</span><span>⚠️</span><span>✅</span></div>
<div><button disabled style="color:#ccc;background:#fff">disabled</button><button aria-disabled="true" style="color:#ccc">aria-disabled</button></div>
<div><span style="display:none">gone</span><span style="visibility:hidden">hidden</span>
  <span style="position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0)">screen reader</span></div>
<div style="background:#fff">
  <button role="switch" aria-checked="false" style="width:36px;height:20px;background:#ccc;border:0"><span style="display:block;width:16px;height:16px;background:#fff"></span></button>
  <span style="opacity:0.5"><span class="provider-mark" style="background:#fff;color:#000">X</span></span>
  <span style="color:#999"><svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor"><path d="M3 3h18"/></svg></span>
</div>`;

const EXPECTED_TEXTS: [string, string, string][] = [
  ["hex", "rgb(0, 0, 0)", "rgb(255, 255, 255)"],
  ["hsl", "rgb(0, 0, 255)", "rgb(0, 0, 0)"],
  ["color-srgb", "rgb(255, 0, 0)", "rgb(0, 0, 255)"],
  // OKLab L 0.5: linear 0.125, sRGB 99; CIELAB L 50: Y 0.184, sRGB 119.
  ["oklch", "rgb(99, 99, 99)", "rgb(255, 255, 255)"],
  ["oklab", "rgb(99, 99, 99)", "rgb(255, 255, 255)"],
  ["lab", "rgb(119, 119, 119)", "rgb(255, 255, 255)"],
  ["lch", "rgb(119, 119, 119)", "rgb(255, 255, 255)"],
  ["color-mix", "rgb(128, 128, 128)", "rgb(255, 255, 255)"],
  ["currentcolor", "rgb(255, 255, 255)", "rgb(51, 102, 153)"],
  ["transparent", "rgb(255, 255, 255)", "rgb(0, 0, 0)"],
  ["translucent", "rgb(191, 191, 191)", "rgb(128, 128, 128)"],
  // Black text on white, the whole faded to half over black.
  ["opacity", "rgb(0, 0, 0)", "rgb(128, 128, 128)"],
  // White on black inside two halvings over white.
  ["nested", "rgb(255, 255, 255)", "rgb(191, 191, 191)"],
  ["placeholder", "rgb(118, 118, 118)", "rgb(255, 255, 255)"],
  ["value", "rgb(89, 89, 89)", "rgb(255, 255, 255)"],
  ["✕", "rgb(239, 68, 68)", "rgb(255, 255, 255)"],
];

function near(measured: string, expected: string) {
  const [a, b] = [parseColour(measured), parseColour(expected)];
  return a.slice(0, 3).every((v, i) => Math.abs(v - b[i]) <= 1);
}

describe("contrast measurement", () => {
  it("reads colours in every CSS form, composites translucent grounds and faded ancestors, and skips what is not shown", async () => {
    const app = await suite.sharedApp();
    const { page } = await suite.open(app);
    await page.setContent(FIXTURE);
    const found = await pageContrasts(page);
    for (const [text, colour, ground] of EXPECTED_TEXTS) {
      const m = found.texts.find((t) => t.text === text);
      expect(m, text).toBeDefined();
      expect(near(m!.colour, colour) && near(m!.ground, ground), `${text}: ${m!.colour} on ${m!.ground}`).toBe(true);
    }
    const shown = found.texts.map((t) => t.text);
    for (const t of ["⚠️", "✅", "gone", "hidden", "screen reader", "disabled", "aria-disabled", "X"]) expect(shown, t).not.toContain(t);
    expect(found.exempt).toEqual(["disabled", "aria-disabled"]);
    expect(found.unknownGrounds).toEqual([]);
    const graphic = (what: string) => found.graphics.find((g) => g.text.startsWith(what))!;
    expect(near(graphic("switch track (off)").colour, "rgb(204, 204, 204)")).toBe(true);
    expect(near(graphic("switch knob").ground, "rgb(204, 204, 204)")).toBe(true);
    expect(near(graphic("icon").colour, "rgb(153, 153, 153)")).toBe(true);
    // A letter tile faded to half over white: black becomes mid grey on its white tile.
    expect(near(graphic("provider mark X").colour, "rgb(128, 128, 128)") && near(graphic("provider mark X").ground, "rgb(255, 255, 255)")).toBe(true);
  });
});

/** Opens a page of `app` in `theme` (on a system of the other scheme) and waits for the theme. */
async function openThemed(app: RunningApp, theme: Theme, route: string, viewport: { width: number; height: number }) {
  const opened = await suite.open(app, { route, viewport, colorScheme: otherScheme(theme) });
  await opened.waitForCommand("get_settings");
  await expect.poll(() => opened.page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(theme === "dark");
  return opened;
}

/** Active alerts, the last the newest; the banner then reads the last with "+2 more alerts". */
function addAlerts(app: RunningApp) {
  runSql(
    dataDbPath(app),
    "DELETE FROM alert_events; INSERT INTO alert_events (rule_id, provider_id, message, fired_at) VALUES " +
      "(1, 'openai', '📈 OpenAI 月度消费 $1,234.50 超过 $1,000 预算', datetime('now', '-3 minutes'))," +
      "(2, 'kimi', '💳 Kimi 余额 ¥49.50 低于 ¥50 阈值', datetime('now', '-2 minutes'))," +
      "(3, 'cursor', '⚡ Cursor Auto + Composer 已用 92.0%', datetime('now', '-1 minutes'));",
  );
}

/** The year of data with three alerts, and DeepSeek's last refresh failed (its figures kept). */
async function yearWithTrouble() {
  const app = await startYearApp(suite);
  suite.services.route("GET", "/user/balance", { status: 503, body: "busy" });
  await app.invoke("refresh_provider", { providerId: "deepseek" });
  return app;
}

/**
 * A program with nothing configured but an OpenAI key it finds and cannot save:
 * not configured cards with login panels, no alerts. Without a Secret Service
 * it neither saves that key nor reads the keys the other program of this file
 * stored in the shared keyring.
 */
async function emptyApp() {
  const app = await suite.startApp({
    env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/ledgerlark-test-bus", OPENAI_API_KEY: "sk-proj-found-not-saved" },
  });
  await app.waitForLog(/Provider refresh complete/, 60_000);
  return app;
}

describe("contrast of every view", () => {
  let year: Promise<RunningApp> | null = null;
  let empty: Promise<RunningApp> | null = null;

  it.each(["light", "dark"] as const)(
    "%s: every text at least 4.5:1 and every meaningful graphic at least 3:1",
    async (theme) => {
      const [data, bare] = await Promise.all([(year ??= yearWithTrouble()), (empty ??= emptyApp())]);
      addAlerts(data);
      for (const app of [data, bare]) await app.invoke("save_settings", { settings: { theme } });
      const views = new Map<string, { texts: Measured[]; graphics: Measured[] }>();
      const measure = async (page: Page, view: string) => {
        const found = await pageContrasts(page);
        expect(found.unknownGrounds, view).toEqual([]);
        expect(found.texts.length, view).toBeGreaterThan(0);
        views.set(view, found);
        await screenshot(page, `contrast-${view.replaceAll(" ", "-")}-${theme}`);
      };

      // Popup: cards with data, DeepSeek's error, OpenAI's Admin key notice, the banner.
      const popup = await openThemed(data, theme, "/popup", { width: 380, height: 640 });
      await popup.page.locator('[data-provider-id="deepseek"] [data-card-error]').waitFor();
      await popup.page.locator("[data-alert-more]").waitFor();
      await popup.page.locator("[data-admin-key-needed]").waitFor();
      await measure(popup.page, "popup");

      // A card while it refreshes: OpenRouter's service holds its answer.
      let release = () => {};
      const held = new Promise<void>((r) => (release = r));
      suite.services.route("GET", "/api/v1/credits", async () => {
        await held;
        return { body: { data: { total_credits: 25, total_usage: 7.25 } } };
      });
      const card = popup.page.locator('[data-provider-id="openrouter"]');
      await card.getByRole("button", { name: "Refresh OpenRouter" }).click();
      await expect.poll(() => card.evaluate((el) => getComputedStyle(el).borderColor)).not.toBe(
        await popup.page.locator('[data-provider-id="kimi"]').evaluate((el) => getComputedStyle(el).borderColor),
      );
      await measure(popup.page, "popup refreshing");
      release();

      const dash = await openThemed(data, theme, "/dashboard", { width: 1100, height: 700 });
      await dash.page.waitForSelector('[data-provider-id="custom_11"]');
      await measure(dash.page, "dashboard providers");
      await dash.page.getByRole("button", { name: "Alerts" }).click();
      await dash.page.locator("[data-alert-id]").first().waitFor();
      await measure(dash.page, "dashboard alerts");

      // Settings, each tab selected in turn: a typed key (Save enabled), a filled add form (Add enabled).
      const settings = await openThemed(data, theme, "/settings", { width: 680, height: 560 });
      const tab = (name: string) => settings.page.getByRole("tab", { name }).click();
      await settings.page.locator('[data-credential-row="anthropic"]').getByText("✓ Connected").waitFor();
      await settings.page.locator('[data-credential-row="zhipu"]').getByLabel("API Key").fill("zhipu-typed.key");
      await measure(settings.page, "settings api keys");
      await tab("Fixed Costs");
      await settings.page.locator('[data-subscription-id="11"]').waitFor();
      await settings.page.getByRole("button", { name: "+ Add custom subscription" }).click();
      await settings.page.getByPlaceholder("Service name (e.g. Notion)").fill("Raycast");
      await settings.page.getByPlaceholder("$/mo").fill("8");
      await measure(settings.page, "settings fixed costs");
      await settings.page.getByPlaceholder("$/mo").fill("-8");
      await settings.page.locator("[data-cost-problem]").waitFor();
      await measure(settings.page, "settings fixed costs cost refused");
      await tab("Alerts");
      await settings.page.locator("[data-rule-id]").first().waitFor();
      await measure(settings.page, "settings alerts");
      await tab("Preferences");
      await settings.page.getByLabel("Theme").waitFor();
      await measure(settings.page, "settings preferences");

      // Nothing configured: the login panels, no alerts; with every provider off, the empty popup.
      const bareCards = await openThemed(bare, theme, "/popup", { width: 380, height: 640 });
      await bareCards.page.getByRole("button", { name: "连接套餐订阅" }).first().waitFor();
      await measure(bareCards.page, "popup not configured");
      runSql(dataDbPath(bare), "UPDATE providers SET enabled = 0;");
      const emptyPopup = await openThemed(bare, theme, "/popup", { width: 380, height: 640 });
      await emptyPopup.page.locator("[data-empty-state]").waitFor();
      await measure(emptyPopup.page, "popup empty");
      runSql(dataDbPath(bare), "UPDATE providers SET enabled = 1;");
      // A key found but not saved (no Secret Service), and a row's guide open.
      const bareKeys = await openThemed(bare, theme, "/settings", { width: 680, height: 560 });
      await bareKeys.page.locator('[data-credential-row="openai"] [data-found-unsaved]').waitFor();
      await bareKeys.page.locator('[data-credential-row="kimi"]').getByRole("button", { name: "How?" }).click();
      await measure(bareKeys.page, "settings api keys empty");
      const bareDash = await openThemed(bare, theme, "/dashboard", { width: 1100, height: 700 });
      await bareDash.page.getByRole("button", { name: "Alerts" }).click();
      await bareDash.page.getByText("No active alerts").waitFor();
      await measure(bareDash.page, "dashboard alerts empty");

      const failures: string[] = [];
      for (const [view, found] of views) {
        const [text, graphic] = [lowest(found.texts), lowest(found.graphics)];
        console.log(`${theme} ${view}: lowest text ${text?.ratio} (${text?.text}), lowest graphic ${graphic?.ratio} (${graphic?.text})`);
        failures.push(...below(found.texts, TEXT_MIN_CONTRAST).map((f) => `${view}: ${f}`));
        failures.push(...below(found.graphics, GRAPHIC_MIN_CONTRAST).map((f) => `${view}: ${f}`));
      }
      expect(failures).toEqual([]);
    },
    300_000,
  );
});
