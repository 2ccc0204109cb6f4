// Focus while a control works, pressed from the keyboard: it stays on the control
// (marked aria-disabled, not disabled, so it keeps the focus) at once and after
// the work ends, or moves to what took the control's place: the field after a
// key's removal, the scan button once the banner's last alert or the empty state
// is gone, the start button once the switch warning is accepted.
import { describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { expectFocused } from "./focus";
import type { RunningApp } from "./harness.mjs";
import { CODEX_API_KEY_LOGIN, installFakeCodex } from "./loginFakes";
import { useBrowserSuite } from "./shared-browser";
import { dataDbPath, runSql, startYearApp } from "./yearData.mjs";

const suite = useBrowserSuite();
type Opened = Awaited<ReturnType<typeof suite.open>>;
let year: Promise<RunningApp> | null = null;

const PRESSED = "[data-pressed]";

/**
 * Presses Enter on `control` and checks the focus 30 ms later and once `done`
 * holds: on the control itself (found by a mark, as its name may change while it
 * works), or on `after` when given, which takes the control's place (at once
 * already, when the work is that quick).
 */
async function pressAndFollow(
  opened: Opened,
  control: Locator,
  what: string,
  done: () => Promise<unknown>,
  { after, working = true }: { after?: Locator; working?: boolean } = {},
) {
  const { page } = opened;
  await control.evaluate((el) => el.setAttribute("data-pressed", ""));
  const pressed = page.locator(PRESSED);
  await control.press("Enter");
  await page.waitForTimeout(30);
  const onPressed = await pressed.evaluate((el) => el === document.activeElement).catch(() => false);
  if (!onPressed) await expectFocused(page, after ?? pressed, `${what}, at once`);
  if (onPressed) {
    // A control that works long enough (a spinner's 650 ms at least) says so, once drawn.
    if (working)
      await expect.poll(() => pressed.getAttribute("aria-disabled"), { message: `${what} while it works`, timeout: 500, interval: 20 }).toBe("true");
    expect(await pressed.evaluate((el) => (el as HTMLButtonElement).disabled), what).toBe(false);
  }
  await done();
  await settle(page);
  await expectFocused(page, after ?? pressed, `${what}, after the work`);
  await pressed.evaluate((el) => el.removeAttribute("data-pressed")).catch(() => {});
}

const settle = (page: Page) => page.evaluate(() => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 100))));

/** The control is active again: its work has ended. */
const activeAgain = (control: Locator) => expect.poll(() => control.getAttribute("aria-disabled"), { timeout: 20_000 }).toBe(null);

/** Waits for `count` answers to `command` in all. */
const answered = (opened: Opened, command: string, count: number) => () => opened.waitForCommand(command, count);
const countOf = (opened: Opened, command: string) => opened.answered.filter((c) => c === command).length;

describe("focus while a control works", () => {
  it("popup: Refresh all, a card's Refresh, 一键检测, and the banner's last Dismiss", async () => {
    const app = await (year ??= startYearApp(suite));
    runSql(
      dataDbPath(app),
      "DELETE FROM alert_events; INSERT INTO alert_events (rule_id, provider_id, message, fired_at) VALUES " +
        "(1, NULL, 'older alert', datetime('now', '-2 minutes')), (1, NULL, 'newer alert', datetime('now', '-1 minutes'));",
    );
    const opened = await suite.open(app, { viewport: { width: 380, height: 700 } });
    const { page } = opened;
    await page.waitForSelector('[data-provider-id="deepseek"]');

    const all = page.getByRole("button", { name: "Refresh all providers" });
    const refreshes = countOf(opened, "refresh_all_providers");
    await pressAndFollow(opened, all, "Refresh all providers", async () => {
      await opened.waitForCommand("refresh_all_providers", refreshes + 1);
      await activeAgain(all);
    });

    const card = page.getByRole("button", { name: "Refresh DeepSeek" });
    await pressAndFollow(opened, card, "Refresh DeepSeek", async () => {
      await opened.waitForCommand("refresh_provider");
      await activeAgain(card);
    });

    const scan = page.getByRole("button", { name: "一键检测" });
    await pressAndFollow(opened, scan, "一键检测", async () => {
      await opened.waitForCommand("refresh_all_providers", refreshes + 2);
      await page.getByRole("button", { name: "一键检测" }).waitFor();
      await activeAgain(page.locator(PRESSED));
    });

    // The first Dismiss leaves the banner with the other alert; the last takes it away.
    const dismiss = page.getByRole("button", { name: "Dismiss alert" });
    await page.getByText("newer alert").waitFor();
    await pressAndFollow(opened, dismiss, "Dismiss of one of two alerts", answered(opened, "dismiss_alert", 1), { working: false });
    await page.getByText("older alert").waitFor();
    await pressAndFollow(opened, dismiss, "Dismiss of the last alert", answered(opened, "dismiss_alert", 2), {
      working: false,
      after: page.getByRole("button", { name: "一键检测" }),
    });
    expect(await page.locator("[data-alert-banner]").count()).toBe(0);
  });

  it("popup: 一键检测 of the empty state hands focus to the scan button above once cards arrive", async () => {
    const app = await suite.startApp();
    await app.waitForLog(/Provider refresh complete/, 60_000);
    runSql(dataDbPath(app), "UPDATE providers SET enabled = 0;");
    const opened = await suite.open(app);
    const { page } = opened;
    const empty = page.locator("[data-empty-state]");
    await empty.waitFor();
    // Switched back on behind the page's back: the scan's refresh brings the cards.
    runSql(dataDbPath(app), "UPDATE providers SET enabled = 1;");
    await pressAndFollow(
      opened,
      empty.getByRole("button", { name: "一键检测" }),
      "一键检测 of the empty state",
      async () => {
        await page.waitForSelector("[data-provider-id]");
        await activeAgain(page.getByRole("button", { name: "一键检测" }));
      },
      { after: page.getByRole("button", { name: "一键检测" }) },
    );
    expect(await empty.count()).toBe(0);
  });

  it("dashboard: Export CSV", async () => {
    const app = await (year ??= startYearApp(suite));
    const opened = await suite.open(app, { route: "/dashboard", viewport: { width: 1100, height: 700 } });
    await opened.page.waitForSelector("[data-provider-id]");
    const exportButton = opened.page.getByRole("button", { name: "Export CSV (30 days)" });
    await pressAndFollow(opened, exportButton, "Export CSV", answered(opened, "export_history_csv", 1), { working: false });
  });

  it("API Keys: Re-scan, Test, Save, Remove and Save URL", async () => {
    const app = await (year ??= startYearApp(suite));
    const opened = await suite.open(app, { route: "/settings", viewport: { width: 680, height: 900 } });
    const { page } = opened;
    const rescan = page.getByRole("button", { name: "Re-scan" });
    await rescan.waitFor();
    await pressAndFollow(
      opened,
      rescan,
      "Re-scan",
      async () => {
        await opened.waitForCommand("get_auto_detect_results", 2);
        await activeAgain(page.locator(PRESSED));
      },
      { working: false },
    );

    // DeepSeek's service holds its answer, so that the test is seen working.
    const row = page.locator('[data-credential-row="deepseek"]');
    await row.getByText("✓ Connected").waitFor();
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    suite.services.route("GET", "/user/balance", async () => {
      await held;
      return { body: { is_available: true, balance_infos: [] } };
    });
    await row.getByLabel("API Key").fill("sk-deepseek-typed");
    await pressAndFollow(opened, row.getByRole("button", { name: "Test the DeepSeek key" }), "Test", async () => {
      release();
      await opened.waitForCommand("test_credential");
      await activeAgain(page.locator(PRESSED));
    });

    // Saved: the field is empty and Save inactive, yet it keeps the focus.
    await pressAndFollow(opened, row.getByRole("button", { name: "Save the DeepSeek key" }), "Save", answered(opened, "save_credential", 1), {
      working: false,
    });
    expect(await row.getByRole("button", { name: "Save the DeepSeek key" }).getAttribute("aria-disabled")).toBe("true");

    // Remove leaves with the key: focus goes to the field.
    await pressAndFollow(opened, row.getByRole("button", { name: "Remove the DeepSeek key" }), "Remove", async () => {
      await opened.waitForCommand("delete_credential");
      await expect.poll(() => row.getByRole("button", { name: "Remove the DeepSeek key" }).count()).toBe(0);
    }, { working: false, after: row.getByLabel("API Key") });

    const opencode = page.locator('[data-credential-row="opencode"]');
    await opencode.getByLabel("Billing page URL").fill("wrk_focus");
    await pressAndFollow(opened, opencode.getByRole("button", { name: "Save URL" }), "Save URL", answered(opened, "save_settings", 1), {
      working: false,
    });
  });

  it("login panel: 我了解，继续切换 hands focus to 连接套餐订阅, which keeps it while it starts", async () => {
    const app = await suite.startApp({ homeFiles: CODEX_API_KEY_LOGIN });
    installFakeCodex(app.home);
    await app.waitForLog(/Provider refresh complete/, 60_000);
    const opened = await suite.open(app, { viewport: { width: 380, height: 900 } });
    const panel = opened.page.locator('[data-provider-id="codex"] [data-login-action="codex_device_auth"]');
    await panel.waitFor();
    await pressAndFollow(opened, panel.getByRole("button", { name: "我了解，继续切换" }), "我了解，继续切换", async () => {}, {
      working: false,
      after: panel.getByRole("button", { name: "连接套餐订阅" }),
    });
    await pressAndFollow(
      opened,
      panel.getByRole("button", { name: "连接套餐订阅" }),
      "连接套餐订阅",
      async () => {
        await opened.waitForCommand("run_cli_login");
        await panel.getByTestId("device-code-box").waitFor();
      },
      { working: false },
    );
  });
});
