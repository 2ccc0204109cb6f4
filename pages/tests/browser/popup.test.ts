// The popup: the empty state, the connected count and order, the alert banner,
// Escape, and its screenshots.
import { describe, expect, it } from "vitest";
import { greyTextContrasts } from "./contrast";
import { otherScheme, screenshot, type RunningApp } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";
import { dataDbPath, runSql } from "./yearData.mjs";

const suite = useBrowserSuite();

/** A fresh program whose first refresh cycle has run. */
async function startQuiet(env: Record<string, string | undefined> = {}, homeFiles: Record<string, string> = {}) {
  const app = await suite.startApp({ env, homeFiles });
  await app.waitForLog(/Provider refresh complete/, 60_000);
  return app;
}

const DEEPSEEK_BALANCE = {
  is_available: true,
  balance_infos: [{ currency: "CNY", total_balance: "110.00", granted_balance: "10.00", topped_up_balance: "100.00" }],
};

/** How many of the listed providers the credentials list shows as configured. */
async function configuredCount(app: RunningApp) {
  const list = (await app.invoke("fetch_all_providers")) as { provider_id: string }[];
  const statuses = await Promise.all(
    list.map((p) => app.invoke("get_credential_status", { providerId: p.provider_id }) as Promise<{ configured: boolean }>),
  );
  return statuses.filter((s) => s.configured).length;
}

/** Active alerts, the last of `messages` the newest. */
function addAlerts(app: RunningApp, messages: string[]) {
  const values = messages.map((m, i) => `(1, NULL, '${m.replaceAll("'", "''")}', datetime('now', '-${messages.length - i} minutes'))`);
  runSql(dataDbPath(app), `INSERT INTO alert_events (rule_id, provider_id, message, fired_at) VALUES ${values.join(",")};`);
}

describe("popup", () => {
  it("no provider at all: the empty state", async () => {
    const app = await startQuiet();
    runSql(dataDbPath(app), "UPDATE providers SET enabled = 0;");
    for (const theme of ["light", "dark"] as const) {
      await app.invoke("save_settings", { settings: { theme } });
      const { page, waitForCommand } = await suite.open(app, { colorScheme: otherScheme(theme) });
      await waitForCommand("get_settings");
      await page.waitForSelector("[data-empty-state]");
      const text = await page.locator("[data-empty-state]").innerText();
      for (const t of ["🔑", "No providers connected", "Add your Anthropic, OpenAI, or Cursor credentials in Settings to start tracking costs.", "一键检测", "打开 Settings"])
        expect(text).toContain(t);
      expect(await page.locator("[data-connected-count]").textContent()).toBe("0/0 connected");
      await screenshot(page, `popup-empty-${theme}`);
    }
  });

  it("eight providers, two connected, two subscriptions: 4/10 connected; the not configured are set back (their text still readable) and last", async () => {
    // Claude Code is connected through its local session log; DeepSeek by a stored key.
    const app = await startQuiet({}, { ".claude/history.jsonl": "" });
    runSql(dataDbPath(app), "UPDATE providers SET enabled = 0 WHERE id = 'opencode';");
    await app.invoke("save_credential", { providerId: "deepseek", credential: "sk-deepseek-two" });
    await app.invoke("toggle_custom_subscription", { id: 3, enabled: true });
    await app.invoke("toggle_custom_subscription", { id: 8, enabled: true });
    const { page } = await suite.open(app, { viewport: { width: 380, height: 2400 } });
    await expect.poll(() => page.locator("[data-connected-count]").textContent()).toBe("4/10 connected");

    const order = await page
      .locator("[data-provider-id]")
      .evaluateAll((els) => els.map((e) => [e.getAttribute("data-provider-id"), e.hasAttribute("data-not-configured")] as const));
    // Data first (in the answer's order), then no data, then the not configured.
    expect(order.map(([id]) => id)).toEqual([
      "claude_code", "custom_8", "custom_3", "deepseek", "anthropic", "cursor", "kimi", "openai", "openrouter", "zhipu",
    ]);
    expect(order.map(([, dimmed]) => dimmed)).toEqual([...Array(4).fill(false), ...Array(6).fill(true)]);
    // Set back by a dashed border and a faded mark; the text itself is not faded.
    const openaiCard = page.locator('[data-provider-id="openai"]');
    expect(await openaiCard.evaluate((e) => [getComputedStyle(e).borderStyle, getComputedStyle(e).opacity])).toEqual(["dashed", "1"]);
    // No key, so no word of a balance that could not be read.
    const zhipu = (await page.locator('[data-provider-id="zhipu"]').textContent())!;
    expect(zhipu).toContain("未配置凭证");
    expect(zhipu).not.toContain("未能读取账户余额");
    for (const theme of ["light", "dark"] as const) {
      await app.invoke("save_settings", { settings: { theme } });
      const themed = await suite.open(app, { colorScheme: otherScheme(theme), viewport: { width: 380, height: 2400 } });
      await themed.waitForCommand("get_settings");
      await themed.page.waitForSelector('[data-provider-id="zhipu"]');
      const texts = await greyTextContrasts(themed.page, "[data-not-configured]");
      expect(texts.map((t) => t.text)).toContain("未配置凭证");
      expect(texts.filter((t) => t.ratio < 4.5), theme).toEqual([]);
      await screenshot(themed.page, `popup-not-configured-${theme}`);
    }
    const openai = (await page.locator('[data-provider-id="openai"]').textContent())!;
    for (const t of ["未配置凭证", "本月用量", "—", "打开 OpenAI Usage →"]) expect(openai).toContain(t);
    expect(openai).not.toContain("Updated");
    const deepseek = (await page.locator('[data-provider-id="deepseek"]').textContent())!;
    expect(deepseek).toContain("已连接，等待拉取数据…");
    expect(deepseek).toContain("官方接口未返回余额数据");
    expect(deepseek).not.toContain("未配置凭证");
    // The template subscriptions link to their billing pages.
    expect(await page.locator('[data-provider-id="custom_3"]').textContent()).toContain("打开 Slack Pro →");
  });

  it("a removed key: its card says not configured and shows no old figures, and the count is what Settings shows as configured", async () => {
    suite.services.route("GET", "/user/balance", { body: DEEPSEEK_BALANCE });
    const app = await startQuiet();
    const popup = await suite.open(app, { viewport: { width: 380, height: 2400 } });
    const count = popup.page.locator("[data-connected-count]");
    // Nothing configured: no provider counts, whatever rows a keyless refresh wrote.
    await expect.poll(() => count.textContent()).toBe("0/9 connected");
    expect(await configuredCount(app)).toBe(0);

    await app.invoke("save_credential", { providerId: "deepseek", credential: "sk-deepseek-removed" });
    await app.invoke("refresh_provider", { providerId: "deepseek" });
    await popup.page.reload();
    const dashboard = await suite.open(app, { route: "/dashboard", viewport: { width: 1100, height: 1400 } });
    for (const page of [popup.page, dashboard.page]) {
      const deepseek = page.locator('[data-provider-id="deepseek"]');
      await expect.poll(() => deepseek.textContent()).toContain("¥110.00");
      expect(await deepseek.locator("[data-updated]").count()).toBe(1);
    }
    await expect.poll(() => count.textContent()).toBe("1/9 connected");
    expect(await configuredCount(app)).toBe(1);

    // Remove in Settings, while the popup and the dashboard stay open.
    const settings = await suite.open(app, { route: "/settings", viewport: { width: 680, height: 560 } });
    const row = settings.page.locator('[data-credential-row="deepseek"]');
    await row.getByRole("button", { name: "Remove" }).click();
    await expect.poll(() => row.innerText()).toContain("— Not found");
    for (const page of [popup.page, dashboard.page]) {
      const deepseek = page.locator('[data-provider-id="deepseek"]');
      await expect.poll(() => deepseek.getAttribute("data-not-configured")).toBe("true");
      const text = (await deepseek.textContent())!;
      expect(text).toContain("未配置凭证");
      for (const old of ["¥110.00", "Updated", "可调用", "赠金"]) expect(text).not.toContain(old);
      // Back among the not configured, after the providers with figures.
      const ids = await page.locator("[data-provider-id]").evaluateAll((els) => els.map((e) => e.hasAttribute("data-not-configured")));
      expect(ids.every(Boolean)).toBe(true);
    }
    await expect.poll(() => count.textContent()).toBe("0/9 connected");
    expect(await configuredCount(app)).toBe(0);
  });

  it("the banner shows the newest alert and how many more; dismissal survives a reload", async () => {
    const app = await startQuiet();
    const { page } = await suite.open(app);
    await page.waitForSelector("[data-provider-id]");
    expect(await page.locator("[data-alert-banner]").count()).toBe(0);

    addAlerts(app, ["First alert: 超出月度预算"]);
    await page.reload();
    await page.waitForSelector("[data-alert-banner]");
    expect(await page.locator("[data-alert-message]").textContent()).toBe("First alert: 超出月度预算");
    expect(await page.locator("[data-alert-more]").count()).toBe(0);

    addAlerts(app, ["Second alert"]);
    await page.reload();
    await expect.poll(() => page.locator("[data-alert-more]").textContent()).toBe("+1 more alert");
    expect(await page.locator("[data-alert-message]").textContent()).toBe("Second alert");

    addAlerts(app, ["Third alert: Cursor quota at 92.0%"]);
    await page.reload();
    await expect.poll(() => page.locator("[data-alert-more]").textContent()).toBe("+2 more alerts");
    expect(await page.locator("[data-alert-message]").textContent()).toBe("Third alert: Cursor quota at 92.0%");
    await screenshot(page, "popup-alerts-light");

    await page.getByRole("button", { name: "Dismiss alert" }).click();
    // The next one moves up without a reload (polled: the click's re-render may
    // land after the click resolves on a loaded machine).
    await expect.poll(() => page.locator("[data-alert-message]").textContent()).toBe("Second alert");
    await expect.poll(async () => ((await app.invoke("get_active_alerts")) as unknown[]).length).toBe(2);
    await page.reload();
    await expect.poll(() => page.locator("[data-alert-message]").textContent()).toBe("Second alert");
    expect(await page.locator("[data-alert-more]").textContent()).toBe("+1 more alert");

    await app.invoke("save_settings", { settings: { theme: "dark" } });
    await page.reload();
    await page.waitForSelector("[data-alert-banner]");
    await expect.poll(() => page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(true);
    await screenshot(page, "popup-alerts-dark");
  });

  it("Escape hides the popup window and no other", async () => {
    const app = await startQuiet();
    const hides: string[] = [];
    for (const [route, label] of [["/popup", "popup"], ["/dashboard", "dashboard"]]) {
      const { page } = await suite.open(app, { route, label });
      page.on("request", (r) => {
        if (r.url().endsWith("/shell/window/hide")) hides.push(label);
      });
      await page.waitForSelector("[data-provider-id]");
      await page.keyboard.press("Escape");
      await page.waitForTimeout(300);
    }
    expect(hides).toEqual(["popup"]);
  });

  it("the scan stays disabled while a refresh started from the footer runs", async () => {
    const app = await startQuiet();
    const { page } = await suite.open(app);
    await page.waitForSelector("[data-provider-id]");
    const scan = page.locator("button", { hasText: "一键检测" });
    expect(await scan.isEnabled()).toBe(true);
    // The refresh may be over before a slow test reads the button back, so the page
    // itself records whether the button was disabled while it ran.
    type Seen = { scanDisabledSeen?: boolean };
    await scan.evaluate((button: HTMLButtonElement) => {
      new MutationObserver(() => {
        if (button.getAttribute("aria-disabled") === "true") (window as unknown as Seen).scanDisabledSeen = true;
      }).observe(button, { attributes: true, attributeFilter: ["aria-disabled"] });
    });
    await page.getByTitle("Refresh all providers").click();
    await expect.poll(() => page.evaluate(() => (window as unknown as Seen).scanDisabledSeen === true)).toBe(true);
    await expect.poll(() => scan.isEnabled()).toBe(true);
  });
});
