// Each card in the currency its service bills in: Kimi and Z.ai keys answered by
// the international addresses (US dollars), DeepSeek's balances in several
// currencies, OpenRouter's month, and an ordinary Anthropic key whose month cost
// needs an Admin key. Screenshots of those cards.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { themeColour } from "./contrast";
import { otherScheme, screenshotOf, type RunningApp } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";

const suite = useBrowserSuite();

const KIMI_BALANCE = "/v1/users/me/balance";
const ZHIPU_REPORT = "/api/biz/account/query-customer-account-report";
const REFUSED = { status: 401, body: { error: { message: "invalid key" } } };

/** The international addresses live under their own prefixes of the one fake service. */
function routeServices() {
  const s = suite.services;
  s.route("GET", KIMI_BALANCE, REFUSED)
    .route("GET", `/intl${KIMI_BALANCE}`, {
      body: { code: 0, status: true, data: { available_balance: 49.5, voucher_balance: 60, cash_balance: -10.5 } },
    })
    .route("GET", ZHIPU_REPORT, REFUSED)
    .route("GET", `/zai${ZHIPU_REPORT}`, {
      body: { success: true, code: 200, msg: "ok", data: { balance: 50, availableBalance: 45.5, rechargeAmount: 40, frozenBalance: 4.5, todaySpendAmount: 1.25 } },
    })
    .route("GET", "/user/balance", {
      body: {
        is_available: true,
        balance_infos: [
          { currency: "CNY", total_balance: "110.00", granted_balance: "10.00", topped_up_balance: "100.00" },
          { currency: "USD", total_balance: "3.50", granted_balance: "0.00", topped_up_balance: "3.50" },
          { currency: "EUR", total_balance: "50.00", granted_balance: "0.00", topped_up_balance: "50.00" },
          { currency: "Yuan", total_balance: "7.00", granted_balance: "0.00", topped_up_balance: "7.00" },
        ],
      },
    })
    .route("GET", "/api/v1/key", { body: { data: { label: "k", limit: null, limit_remaining: 5, usage_monthly: 4.5 } } })
    .route("GET", "/api/v1/credits", { body: { data: { total_credits: 25, total_usage: 7.25 } } })
    .route("GET", "/v1/models", {
      headers: {
        "anthropic-ratelimit-requests-limit": "60",
        "anthropic-ratelimit-requests-remaining": "59",
        "anthropic-ratelimit-tokens-limit": "100000",
        "anthropic-ratelimit-tokens-remaining": "25000",
      },
      body: { data: [] },
    });
}

let started: Promise<RunningApp> | null = null;
function start() {
  return (started ??= (async () => {
    routeServices();
    const url = suite.services.url;
    const app = await suite.startApp({
      env: {
        LEDGERLARK_URL_KIMI_API_AI: `${url}/intl`,
        LEDGERLARK_URL_ZHIPU_WEB_AI: `${url}/zai`,
        LEDGERLARK_URL_ZHIPU_OPEN_AI: `${url}/zai`,
        MOONSHOT_API_KEY: "sk-kimi-intl",
        ZHIPUAI_API_KEY: "zai-key.intl",
        DEEPSEEK_API_KEY: "sk-deepseek-multi",
        OPENROUTER_API_KEY: "sk-or-v1-month",
        ANTHROPIC_API_KEY: "sk-ant-api03-ordinary",
      },
    });
    await app.waitForLog(/Provider refresh complete/, 60_000);
    // The start-up cycle may run before the start-up search has stored the keys.
    await app.invoke("refresh_all_providers");
    return app;
  })());
}

const card = (page: Page, id: string) => page.locator(`[data-provider-id="${id}"]`);
const IDS = ["kimi", "zhipu", "deepseek", "openrouter", "anthropic"] as const;

// provider → texts its card shows, and texts it must not show.
const CARDS: Record<(typeof IDS)[number], [string[], string[]]> = {
  kimi: [["账户余额", "$49.50", "可调用", "代金券", "$60.00", "现金", "-$10.50"], ["¥"]],
  zhipu: [["账户余额", "$45.50", "充值", "$40.00", "冻结", "$4.50"], ["¥", "赠金"]],
  deepseek: [["¥110.00", "赠金", "¥10.00", "$3.50", "€50.00"], ["Yuan", "$50.00", "¥50.00", "¥3.50"]],
  openrouter: [["本月用量", "$4.50", "账户余额", "$17.75"], ["近 30 天用量"]],
  anthropic: [["本月用量", "Month cost needs an Admin key →", "RPM", "已用 1 / 60", "已用 75.0k / 100.0k"], ["本月估算用量"]],
};

describe("cards in the currencies the services bill in", () => {
  it("each card shows its rows in their own currency; the Admin key note opens the Admin keys page", async () => {
    const app = await start();
    const { page, errors } = await suite.open(app, { viewport: { width: 380, height: 1400 }, label: "popup" });
    await page.waitForSelector('[data-provider-id="anthropic"] [data-admin-key-needed]');
    for (const id of IDS) {
      const text = (await card(page, id).textContent())!;
      const [shown, absent] = CARDS[id];
      for (const t of shown) expect(text, `${id}: ${t}`).toContain(t);
      for (const t of absent) expect(text, `${id}: not ${t}`).not.toContain(t);
    }
    const cash = card(page, "kimi").getByText("-$10.50");
    expect(await cash.evaluate((e) => getComputedStyle(e).color)).toBe(await themeColour(page, "--red"));

    // The rows behind them: the region each answered from, the billing currency.
    const list = (await app.invoke("fetch_all_providers")) as {
      provider_id: string;
      billing: { currency: string } | null;
      quotas: { quota_type: string }[];
    }[];
    const types = (id: string) => list.find((p) => p.provider_id === id)!.quotas.map((q) => q.quota_type);
    expect(types("kimi")).toContain("kimi_region_ai");
    expect(types("zhipu")).toEqual(expect.arrayContaining(["zhipu_balance_usd", "zhipu_region_ai"]));
    expect(list.find((p) => p.provider_id === "zhipu")!.billing?.currency).toBe("USD");
    expect(types("deepseek").filter((t) => t.startsWith("deepseek_balance_"))).toEqual([
      "deepseek_balance_cny", "deepseek_balance_eur", "deepseek_balance_usd",
    ]);
    // An ordinary key never asks for the organisation's cost.
    expect(suite.services.requests.some((r) => r.path === "/v1/organizations/cost_report")).toBe(false);

    const asked: unknown[] = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/shell/opener/open_url")) asked.push(r.postDataJSON());
    });
    await card(page, "anthropic").getByText("Month cost needs an Admin key →").click();
    await expect.poll(() => asked).toEqual([{ url: "https://console.anthropic.com/settings/admin-keys" }]);
    expect(errors).toEqual([]);
  });

  it.each(["light", "dark"] as const)("screenshots of the cards in %s", async (theme) => {
    const app = await start();
    await app.invoke("save_settings", { settings: { theme } });
    const { page, waitForCommand } = await suite.open(app, { viewport: { width: 380, height: 1400 }, colorScheme: otherScheme(theme) });
    await waitForCommand("get_settings");
    await page.waitForSelector('[data-provider-id="anthropic"] [data-admin-key-needed]');
    for (const id of IDS) {
      const box = await card(page, id).boundingBox();
      expect(box!.x + box!.width, `${id} fits 380 px`).toBeLessThanOrEqual(380);
      await screenshotOf(card(page, id), `card-${id}-currency-${theme}`);
    }
  });
});
