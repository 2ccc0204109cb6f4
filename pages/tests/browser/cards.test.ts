// Every card and panel on a year of data from all ten providers and two
// subscriptions: the texts each shows, its meters, chart, links and times.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { contrast, greyTextContrasts, groundBehind, groundOf, themeColour } from "./contrast";
import { otherScheme, screenshot, type RunningApp } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";
import { startYearApp } from "./yearData.mjs";

const suite = useBrowserSuite();
let yearApp: Promise<RunningApp> | null = null;
const year = () => (yearApp ??= startYearApp(suite));

const card = (page: Page, id: string) => page.locator(`[data-provider-id="${id}"]`);

// A block inside a card stands apart from it; a meter's track is seen against
// whatever it sits on (the card, or a block in it); grey text reads on its ground.
const PANEL_MIN_CONTRAST = 1.1;
const TRACK_MIN_CONTRAST = 1.5;
const TEXT_MIN_CONTRAST = 4.5;
// Meters on a card (OpenAI's rate limits) and inside panel blocks (plan windows, Cursor's rows).
const METERS = [["openai", "requests_per_min"], ["claude_code", "5 小时窗口"], ["codex", "7 天窗口"], ["cursor", "API"]] as const;

async function openPopup(options: Parameters<typeof suite.open>[1] = {}) {
  const app = await year();
  const opened = await suite.open(app, { viewport: { width: 380, height: 900 }, ...options });
  await opened.page.waitForSelector('[data-provider-id="custom_11"]');
  return { app, ...opened };
}

// provider → texts its card shows, and texts it must not show.
const CARDS: [string, (string | RegExp)[], string[]][] = [
  // An Admin key: the billed month, no rate limits.
  ["anthropic", ["本月用量", "$33.00", "来自 Admin API 的组织成本报告（cost report），与账单一致。", "预付费账户余额无公开 API；请在控制台查看 credit balance。", "打开 Anthropic Billing →"], ["本月估算用量", "RPM", "Month cost needs an Admin key"]],
  // An ordinary key: the rate limits with their resets, and the month needs an Admin key.
  ["openai", ["本月用量", "Month cost needs an Admin key →", "RPM", "已用 450 / 500", "已用 150.0k / 200.0k", /重置/, "打开 OpenAI Usage →"], ["$1,234.50"]],
  ["openrouter", ["本月用量", "$4.50", "账户余额", "$17.75", "历史消费", "$7.25", "历史充值", "$25.00", "打开 OpenRouter Credits →"], []],
  ["deepseek", ["账户余额", "¥110.00", "$3.50", "可调用", "赠金", "¥10.00", "充值", "¥100.00", "以上为账户余额；消费明细请前往官网查看。", "打开 DeepSeek Usage →"], []],
  ["kimi", ["Kimi (月之暗面)", "¥49.50", "可调用", "代金券", "¥60.00", "现金", "-¥10.50", "以上为账户余额；消费明细请前往官网查看（日账单次日 7:00 更新）。", "打开 Kimi 账户 →"], []],
  ["zhipu", ["智谱 GLM (Z.ai)", "¥45.50", "可调用", "充值", "¥40.00", "冻结", "¥4.50", "标准 API 按量计费余额；消费明细请前往官网财务总览。", "打开智谱财务总览 →"], ["赠金", "本月用量"]],
  ["cursor", ["Included Usage", "API", "150.0万 tokens", "37.5%", "Auto + Composer", "0 tokens", "92.0%", /· 11 天 2\d 小时后重置/, "打开 Cursor Billing →"], []],
  ["claude_code", ["套餐额度", "5 小时窗口", "42.0%", "7 天窗口", "91.0%", /· 2 小时 \d+ 分钟后重置/, /· 3 天 [34] 小时后重置/, "本地 CLI · 近 30 天", "Tokens", "12.0万", "Input", "10.0万", "Output", "2.0万", "来自本地日志统计，与套餐额度独立统计。", "打开 Claude 用量 →"], ["消费", "连接套餐订阅"]],
  ["codex", ["Codex CLI", "Plus 套餐 · 以下为官方套餐消耗（与下方本地日志独立）", "5 小时窗口", "12.5%", "7 天窗口", "71.0%", "本地 CLI · 近 30 天", "250.0万", "200.0万", "50.0万", "打开套餐订阅用量 →"], ["消费"]],
  ["opencode", ["近 30 天用量", "消费", "$1.75", "Zen 消费", "$1.25", "API Key 已验证", "来自本地日志统计。", "可在 Settings → OpenCode 填写 Billing 页面 URL 以便一键打开账单。", "打开 OpenCode Billing →"], []],
  ["custom_1", ["GitHub Copilot", "订阅费用", "$10.00/月", "打开 GitHub Copilot →"], ["Refresh"]],
  ["custom_11", ["云服务器 GPU", "订阅费用", "¥199.00/月"], ["打开"]],
];

describe("cards on a year of data", () => {
  it("each card shows the values of its rows", async () => {
    const { page, errors } = await openPopup();
    for (const [id, shown, absent] of CARDS) {
      // The DOM's text: the upper-case labels as written.
      const text = (await card(page, id).textContent())!;
      for (const t of shown) expect(text, `${id}: ${t}`).toMatch(t);
      for (const t of absent) expect(text, `${id}: not ${t}`).not.toContain(t);
    }
    // Subscriptions have no refresh control; providers do.
    expect(await card(page, "custom_1").getByRole("button", { name: /^Refresh / }).count()).toBe(0);
    expect(await card(page, "kimi").getByRole("button", { name: /^Refresh / }).count()).toBe(1);
    expect(errors).toEqual([]);
  });

  it("meters take the level's colour and the cash below zero is red", async () => {
    const { page } = await openPopup();
    const fill = (id: string, row: string) =>
      card(page, id)
        .locator(`[data-row="${row}"] [data-meter-fill] > div`)
        .evaluate((e) => getComputedStyle(e).backgroundColor);
    const [red, yellow, accent] = await Promise.all(["--red", "--yellow", "--accent"].map((c) => themeColour(page, c)));
    expect(await fill("openai", "requests_per_min")).toBe(red); // 90 %
    expect(await fill("openai", "tokens_per_min")).toBe(yellow); // 75 %
    expect(await fill("codex", "5 小时窗口")).toBe(accent); // 12.5 %
    expect(await fill("cursor", "Auto + Composer")).toBe(red); // 92 %
    const cash = card(page, "kimi").getByText("-¥10.50");
    expect(await cash.evaluate((e) => getComputedStyle(e).color)).toBe(red);
  });

  it("charts: thirty-one days for cost providers, none for balances; the newest bar is the accent; a bar tells its day", async () => {
    const { app, page } = await openPopup();
    const [accent, grey] = await Promise.all(["--accent", "--graphic-grey"].map((c) => themeColour(page, c)));
    // OpenAI's ordinary key brings no bill of today: a day fewer.
    for (const [id, days] of [["anthropic", 30], ["openai", 29], ["zhipu", 30]] as const) {
      const bars = card(page, id).locator("[data-bar]");
      expect(await bars.count(), id).toBeGreaterThanOrEqual(days);
      expect(await bars.last().locator("div").evaluate((e) => getComputedStyle(e).backgroundColor)).toBe(accent);
      expect(await bars.first().locator("div").evaluate((e) => getComputedStyle(e).backgroundColor)).toBe(grey);
    }
    for (const id of ["openrouter", "deepseek", "kimi", "cursor", "custom_1"])
      expect(await card(page, id).locator("[data-history-chart]").count(), id).toBe(0);

    const list = (await app.invoke("fetch_all_providers")) as { provider_id: string; history: { date: string; cost_usd: number }[] }[];
    const history = list.find((p) => p.provider_id === "zhipu")!.history;
    const point = history[history.length - 2];
    await card(page, "zhipu").locator(`[data-bar="${point.date}"]`).hover();
    const [y, m, d] = point.date.split("-").map(Number);
    const month = new Date(Date.UTC(y, m - 1, d)).toLocaleString("en-US", { month: "short", timeZone: "UTC" });
    // Zhipu's history is in its billing currency.
    await expect.poll(() => card(page, "zhipu").getByRole("tooltip").textContent()).toBe(`${month} ${d} UTC · ¥${point.cost_usd.toFixed(2)}`);
  });

  it("a billing link asks the desktop to open its page", async () => {
    const { page } = await openPopup({ label: "popup" });
    const asked: unknown[] = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/shell/opener/open_url")) asked.push(r.postDataJSON());
    });
    await card(page, "openrouter").getByText("打开 OpenRouter Credits →").click();
    await card(page, "codex").getByText("打开套餐订阅用量 →").click();
    await expect.poll(() => asked).toEqual([
      { url: "https://openrouter.ai/settings/credits" },
      { url: "https://chatgpt.com/codex/settings/usage" },
    ]);
  });

  it("update times in Asia/Shanghai are the stored UTC times plus eight hours", async () => {
    const { app, page } = await openPopup({ timezoneId: "Asia/Shanghai" });
    const list = (await app.invoke("fetch_all_providers")) as { provider_id: string; last_fetched_at: string }[];
    for (const id of ["deepseek", "codex"]) {
      const stored = list.find((p) => p.provider_id === id)!.last_fetched_at;
      expect(stored).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
      const plus8 = new Date(Date.parse(`${stored.replace(" ", "T")}Z`) + 8 * 3_600_000);
      const expected = plus8.toLocaleTimeString("en-US", { timeZone: "UTC" });
      expect(await card(page, id).locator("[data-updated]").textContent()).toBe(`Updated ${expected}`);
    }
  });

  it.each(["light", "dark"] as const)("screenshots of the ten cards in %s; panels, meter tracks and text stand out", async (theme) => {
    const app = await year();
    await app.invoke("save_settings", { settings: { theme } });
    const { page, waitForCommand } = await suite.open(app, { viewport: { width: 380, height: 640 }, colorScheme: otherScheme(theme) });
    await waitForCommand("get_settings");
    await page.waitForSelector('[data-provider-id="custom_11"]');
    await screenshot(page, `popup-cards-${theme}`);
    // The whole list, as one tall picture of the scrolling part.
    const listHeight = await page.locator("main").evaluate((m) => m.scrollHeight - m.clientHeight);
    await page.setViewportSize({ width: 380, height: 640 + listHeight });
    await screenshot(page, `popup-cards-full-${theme}`);
    for (const [id] of CARDS) {
      const box = await card(page, id).boundingBox();
      expect(box!.x + box!.width, `${id} fits 380 px`).toBeLessThanOrEqual(380);
    }

    const cardGround = await groundOf(card(page, "deepseek"));
    for (const id of ["deepseek", "kimi", "claude_code", "cursor"]) {
      const panel = await groundOf(card(page, id).locator("[data-panel-block]").first());
      expect(contrast(panel, cardGround), `${id} panel`).toBeGreaterThanOrEqual(PANEL_MIN_CONTRAST);
    }
    for (const [id, row] of METERS) {
      const track = card(page, id).locator(`[data-row="${row}"] [data-meter-fill]`);
      expect(contrast(await groundOf(track), await groundBehind(track)), `${id} ${row} track`).toBeGreaterThanOrEqual(TRACK_MIN_CONTRAST);
    }
    const texts = await greyTextContrasts(page, "[data-provider-id]");
    expect(texts.length).toBeGreaterThan(0);
    expect(texts.filter((t) => t.ratio < TEXT_MIN_CONTRAST)).toEqual([]);
    const dash = await suite.open(app, { route: "/dashboard", viewport: { width: 1100, height: 700 }, colorScheme: otherScheme(theme) });
    await dash.waitForCommand("get_settings");
    await dash.page.waitForSelector('[data-provider-id="custom_11"]');
    await screenshot(dash.page, `dashboard-providers-${theme}`);
  });
});
