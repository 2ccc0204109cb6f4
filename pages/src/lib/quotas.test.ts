import { describe, expect, it } from "vitest";
import { balanceCurrency, clampPercent, codexAuthMode, codexPlanName, genericRows, isApiKeyMode, lookbackStats, lookbackUnpriced, meterColor, quotaLabel, unpricedNote } from "./quotas";
import { quotaRow } from "./testRecords";

describe("lookbackStats", () => {
  it("reads the window and the totals of the provider's own rows", () => {
    const rows = [
      quotaRow("codex_lookback_window_days", 6.6),
      quotaRow("codex_lookback_tokens", 1500),
      quotaRow("codex_lookback_input_tokens", 1000),
      quotaRow("codex_lookback_output_tokens", 500),
      quotaRow("codex_lookback_cost_usd", 2.5),
      // Another tool's rows and a row without a value are not the provider's figures.
      quotaRow("opencode_lookback_cost_zen", 9),
      quotaRow("codex_lookback_cost_zen", null),
    ];
    expect(lookbackStats("codex", rows)).toEqual({
      days: 7,
      tokens: 1500,
      inputTokens: 1000,
      outputTokens: 500,
      costUsd: 2.5,
      costZenUsd: undefined,
    });
  });

  it.each([
    ["no window row", [quotaRow("claude_code_lookback_tokens", 10)]],
    ["a window row without a value", [quotaRow("claude_code_lookback_window_days", null), quotaRow("claude_code_lookback_tokens", 10)]],
  ])("%s: 30 days and no figures", (_, rows) => {
    expect(lookbackStats("claude_code", rows)).toEqual({ days: 30 });
  });
});

describe("lookbackUnpriced", () => {
  it("names the provider's models without a price, in row order", () => {
    const rows = [
      quotaRow("codex_lookback_cost_usd", 5.3),
      quotaRow("codex_lookback_unpriced_tokens:gpt-9-nova", 52500),
      quotaRow("codex_lookback_unpriced_tokens:openai/gpt-x-2027-01-01", 900),
      // Another tool's, one without a name or a value: not the provider's.
      quotaRow("opencode_lookback_unpriced_tokens:gpt-9-nova", 7),
      quotaRow("codex_lookback_unpriced_tokens:", 5),
      quotaRow("codex_lookback_unpriced_tokens:gpt-y", null),
    ];
    expect(lookbackUnpriced("codex", rows)).toEqual([
      { model: "gpt-9-nova", tokens: 52500 },
      { model: "openai/gpt-x-2027-01-01", tokens: 900 },
    ]);
  });
});

describe("unpricedNote", () => {
  it.each([
    [[{ model: "gpt-9-nova", tokens: 42_000 }], "消费不含 gpt-9-nova 的 4.2万 tokens（无公开价格）"],
    [
      [{ model: "a", tokens: 900 }, { model: "b", tokens: 100 }],
      "消费不含 a、b 的 1.0k tokens（无公开价格）",
    ],
    [
      [{ model: "a", tokens: 30_000 }, { model: "b", tokens: 20_000 }, { model: "c", tokens: 10_000 }],
      "消费不含 a、b 等 3 个模型的 6.0万 tokens（无公开价格）",
    ],
  ])("%j → %s", (unpriced, note) => {
    expect(unpricedNote(unpriced)).toBe(note);
  });
});

describe("codex login rows", () => {
  it.each([
    [0, "chatgpt"],
    [1, "apikey_openai"],
    [2.4, "apikey_openrouter"],
    [3, "apikey_other"],
    [4, "local_only"],
    [5, undefined],
    [-1, undefined],
    [null, undefined],
  ])("codexAuthMode %s → %s", (used, mode) => {
    expect(codexAuthMode([quotaRow("codex_auth_mode", used)])).toBe(mode);
  });

  it.each([
    [0, "Free"],
    [1, "Plus"],
    [1.6, "Pro"],
    [3, "Team"],
    [4, "Business"],
    [5, "Edu"],
    [6, "Go"],
    [99, undefined],
    [null, undefined],
  ])("codexPlanName %s → %s", (used, plan) => {
    expect(codexPlanName([quotaRow("codex_plan_type", used)])).toBe(plan);
  });

  it("no rows: no mode and no plan; only the three key modes are API-key modes", () => {
    expect(codexAuthMode([])).toBeUndefined();
    expect(codexPlanName([])).toBeUndefined();
    expect(["chatgpt", "apikey_openai", "apikey_openrouter", "apikey_other", "local_only", undefined].map((m) => isApiKeyMode(m as never))).toEqual([
      false, true, true, true, false, false,
    ]);
  });
});

describe("balance currency", () => {
  it.each([
    [[quotaRow("kimi_balance_cny", 3)], "CNY"],
    [[quotaRow("kimi_is_available", 1), quotaRow("kimi_balance_usd", 0)], "USD"],
    [[quotaRow("kimi_balance_usd", null)], undefined],
    [[quotaRow("kimi_cash_cny", 1)], undefined],
  ])("%j → %s", (rows, currency) => {
    expect(balanceCurrency(rows, "kimi_balance_")).toBe(currency);
  });
});

describe("generic rows", () => {
  it("keeps rows of no panel that have a value or a positive limit, in list order", () => {
    const rows = [
      quotaRow("requests_per_min", 1, 60),
      quotaRow("admin_key_needed", 1),
      quotaRow("cursor_api", 5, 10),
      quotaRow("claude_code_five_hour", 40, 100),
      quotaRow("openrouter_balance", 3),
      quotaRow("deepseek_balance_cny", 3),
      quotaRow("kimi_balance_cny", 3),
      quotaRow("opencode_key_valid", 1),
      quotaRow("codex_auth_mode", 0),
      quotaRow("zhipu_balance_cny", 3),
      quotaRow("openai_lookback_tokens", 3),
      quotaRow("limit_only", null, 500),
      quotaRow("zero_limit", null, 0),
      quotaRow("nothing", null, null),
      quotaRow("tokens_per_min", 0, null),
      // "claude_" alone is no panel prefix.
      quotaRow("claude_other", 2),
    ];
    expect(genericRows(rows).map((r) => r.quota_type)).toEqual(["requests_per_min", "limit_only", "tokens_per_min", "claude_other"]);
  });
});

describe("meters", () => {
  it.each([
    [0, "var(--accent)"],
    [69.99, "var(--accent)"],
    [70, "var(--yellow)"],
    [89.99, "var(--yellow)"],
    [90, "var(--red)"],
    [250, "var(--red)"],
  ])("%s %% → %s", (p, colour) => {
    expect(meterColor(p)).toBe(colour);
  });

  it.each([
    [150, 100],
    [100, 100],
    [42.5, 42.5],
    [-3, 0],
    [Number.NaN, 0],
  ])("a bar at %s %% is filled to %s %%", (p, fill) => {
    expect(clampPercent(p)).toBe(fill);
  });

  it.each([
    ["requests_per_min", "RPM"],
    ["tokens_per_min", "Tokens"],
    ["daily_request_quota", "daily request quota"],
  ])("label of %s", (type, label) => {
    expect(quotaLabel(type)).toBe(label);
  });
});
