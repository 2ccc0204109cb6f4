import { describe, expect, it } from "vitest";
import { cardHasBillingLink, cardSummary, isWaitingForData, showHistoryChart, staleFiguresNote } from "./card";
import { billingOf, providerRecord, quotaRow } from "./testRecords";

const NOT_CONFIGURED = "No credential configured — open Settings to connect";
const days = (n: number) => Array.from({ length: n }, (_, i) => ({ date: `2025-06-${String(i + 1).padStart(2, "0")}`, cost_usd: i }));

describe("card summary row", () => {
  it.each([
    ["a subscription", providerRecord("custom_7", { billing: billingOf(12.5) }), { label: "订阅费用", value: "$12.50/月" }],
    ["a CNY subscription", providerRecord("custom_8", { billing: billingOf(30, "CNY") }), { label: "订阅费用", value: "¥30.00/月" }],
    ["openai with a bill", providerRecord("openai", { billing: billingOf(1234.5) }), { label: "本月用量", value: "$1,234.50" }],
    ["cursor with a bill", providerRecord("cursor", { billing: billingOf(3) }), { label: "本月用量", value: "$3.00" }],
    ["a generic provider with neither", providerRecord("openai", { error: NOT_CONFIGURED }), { label: "本月用量", value: "—" }],
    // An ordinary key: the month figure is the Admin key note, even over an older bill.
    [
      "openai with an ordinary key",
      providerRecord("openai", { billing: billingOf(9), quotas: [quotaRow("requests_per_min", 1, 60), quotaRow("admin_key_needed", 1)] }),
      { label: "本月用量", value: "—", adminKey: true },
    ],
    ["anthropic shows it in its panel", providerRecord("anthropic", { quotas: [quotaRow("admin_key_needed", 1)] }), null],
    ["a generic provider with meters only", providerRecord("openai", { quotas: [quotaRow("requests_per_min", 1, 60)] }), null],
    ["anthropic shows its cost in its panel", providerRecord("anthropic", { billing: billingOf(5) }), null],
    ["zhipu's bill is not a month's usage", providerRecord("zhipu", { billing: billingOf(5, "CNY") }), null],
    ["a panel provider without data", providerRecord("kimi"), null],
    ["a subscription without a bill", providerRecord("custom_9"), null],
  ])("%s", (_, r, summary) => {
    expect(cardSummary(r)).toEqual(summary);
  });
});

describe("card parts", () => {
  it.each([
    ["openai", 6, null, false],
    ["openai", 7, null, true],
    ["anthropic", 31, null, true],
    ["deepseek", 31, null, false],
    ["kimi", 31, null, false],
    ["openrouter", 31, null, false],
    ["openai", 31, "HTTP 500: busy", false],
    // The not-configured text is not an error: the stored history still shows.
    ["openai", 31, NOT_CONFIGURED, true],
  ])("chart for %s with %s points and error %j: %s", (id, n, error, shown) => {
    expect(showHistoryChart(providerRecord(id, { history: days(n), error }))).toBe(shown);
  });

  it("waits for data only when connected, without error, data or fetch time", () => {
    expect(isWaitingForData(providerRecord("openai"))).toBe(true);
    expect(isWaitingForData(providerRecord("openai", { error: NOT_CONFIGURED }))).toBe(false);
    expect(isWaitingForData(providerRecord("openai", { error: "Network error: refused" }))).toBe(false);
    expect(isWaitingForData(providerRecord("openai", { last_fetched_at: "2025-06-01 08:00:00" }))).toBe(false);
    expect(isWaitingForData(providerRecord("openai", { quotas: [quotaRow("requests_per_min", 1, 60)] }))).toBe(false);
  });

  it("billing link: never on codex's card, nor on a subscription without an address", () => {
    expect(cardHasBillingLink(providerRecord("codex", { billing_url: "https://x" }))).toBe(false);
    expect(cardHasBillingLink(providerRecord("custom_1", { billing_url: " " }))).toBe(false);
    expect(cardHasBillingLink(providerRecord("custom_1", { billing_url: "https://x" }))).toBe(true);
    expect(cardHasBillingLink(providerRecord("anthropic"))).toBe(true);
  });
});

describe("staleFiguresNote", () => {
  it("dates the kept figures of a failed refresh, and only then", () => {
    const rows = { quotas: [quotaRow("requests_per_min", 1, 60)], last_fetched_at: "2025-06-01T08:00:00+00:00" };
    const note = staleFiguresNote(providerRecord("openai", { ...rows, error: "HTTP 503: busy" }));
    expect(note).toMatch(/^刷新失败，以下为 .*2025.* 的数据$/);
    expect(staleFiguresNote(providerRecord("openai", rows))).toBeNull();
    expect(staleFiguresNote(providerRecord("openai", { error: "HTTP 503: busy" }))).toBeNull();
    expect(staleFiguresNote(providerRecord("openai", { ...rows, error: NOT_CONFIGURED }))).toBeNull();
  });
});
