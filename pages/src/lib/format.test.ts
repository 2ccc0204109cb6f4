import { describe, expect, it } from "vitest";
import {
  formatChartDate,
  formatCompact,
  formatMoney,
  formatPercent,
  formatResetTime,
  formatShare,
  formatTokenCount,
  formatTokensCn,
} from "./format";

// One rule for every currency: sign before the symbol, comma thousands, two
// decimals rounded half away from zero, and a tiny non-zero amount as "<{symbol}0.01".
describe("formatMoney", () => {
  it.each([
    [0, undefined, "$0.00"],
    [-0, undefined, "$0.00"],
    [0, "CNY", "¥0.00"],
    [15, "USD", "$15.00"],
    [-15, "USD", "-$15.00"],
    [-10.5, "CNY", "-¥10.50"],
    [0.5, "CNY", "¥0.50"],
    [99.5, undefined, "$99.50"],
    [1234.5, undefined, "$1,234.50"],
    [1234.5, "CNY", "¥1,234.50"],
    [99_999_999.99, "CNY", "¥99,999,999.99"],
    [1_234_567.5, "EUR", "€1,234,567.50"],
    [-1234.5, "USD", "-$1,234.50"],
    // Under half a cent in size, either sign: "less than a cent", no sign.
    [0.004, undefined, "<$0.01"],
    [0.001, "CNY", "<¥0.01"],
    [-0.001, "USD", "<$0.01"],
    [-0.004, "CNY", "<¥0.01"],
    // Half a cent and binary halves round up, away from zero.
    [0.005, "USD", "$0.01"],
    [1.005, "USD", "$1.01"],
    [-1.005, "USD", "-$1.01"],
    [12.345, "EUR", "€12.35"],
    [999.995, "USD", "$1,000.00"],
    [50, "GBP", "£50.00"],
    // Any other code: the code and a space.
    [1234.5, "CHF", "CHF 1,234.50"],
    [-5, "CHF", "-CHF 5.00"],
    [0.001, "CHF", "<CHF 0.01"],
  ])("%s %s → %s", (amount, currency, text) => {
    expect(formatMoney(amount, currency)).toBe(text);
  });
});

describe("formatPercent and formatShare", () => {
  it.each([
    [150.25, "150.3%"],
    [150.24, "150.2%"],
    [80, "80.0%"],
    [0.04, "0.0%"],
    [99.95, "100.0%"],
    [(2 / 3) * 100, "66.7%"],
    [-12.25, "-12.3%"],
  ])("%s → %s", (p, text) => expect(formatPercent(p)).toBe(text));

  it.each([
    [601, 400, "150.3%"],
    [1, 3, "33.3%"],
    [999_950, 999_999, "100.0%"],
  ])("%s of %s → %s", (used, limit, text) => expect(formatShare(used, limit)).toBe(text));
});

describe("formatCompact", () => {
  it.each([
    [0, "0"],
    [950, "950"],
    [999.6, "1000"],
    [1000, "1.0k"],
    [1500, "1.5k"],
    [1050, "1.1k"],
    [999_940, "999.9k"],
    // Rounding that reaches 1000 of a unit is written in the next one.
    [999_950, "1.0M"],
    [999_999, "1.0M"],
    [1_000_000, "1.0M"],
    [2_000_000, "2.0M"],
    [999_950_000, "1.0B"],
    [2_500_000_000, "2.5B"],
  ])("%s → %s", (n, text) => expect(formatCompact(n)).toBe(text));
});

describe("formatTokensCn", () => {
  it.each([
    [0, "0"],
    [999.4, "999"],
    [999.6, "1000"],
    [1000, "1.0k"],
    [9_999, "10.0k"],
    [10_000, "1.0万"],
    [12_345, "1.2万"],
    [99_994_999, "9999.5万"],
    [99_999_500, "1.0亿"],
    [99_999_999, "1.0亿"],
    [100_000_000, "1.0亿"],
    [250_000_000, "2.5亿"],
  ])("%s → %s", (n, text) => expect(formatTokensCn(n)).toBe(text));

  it("formatTokenCount adds the unit", () => {
    expect(formatTokenCount(12_345)).toBe("1.2万 tokens");
  });
});

describe("formatResetTime", () => {
  // 2026-01-10 07:00 UTC is 2026-01-09 23:00 in Los Angeles (the tests' zone).
  const now = Date.parse("2026-01-10T07:00:00Z");
  const ahead = (ms: number) => new Date(now + ms).toISOString();
  const H = 3_600_000;
  const M = 60_000;

  it.each([
    ["past instant", ahead(-5 * M), "2026-01-09 · 即将重置"],
    ["exactly now", ahead(0), "2026-01-09 · 即将重置"],
    ["59 s ahead", ahead(59_000), "2026-01-09 · 0 分钟后重置"],
    ["90 s ahead", ahead(90_000), "2026-01-09 · 1 分钟后重置"],
    ["2 h 5 min ahead, past local midnight", ahead(2 * H + 5 * M), "2026-01-10 · 2 小时 5 分钟后重置"],
    ["24 h 30 min ahead", ahead(24 * H + 30 * M), "2026-01-10 · 1 天后重置"],
    ["50 h ahead", ahead(50 * H), "2026-01-12 · 2 天 2 小时后重置"],
    ["offset +08:00", "2026-01-10T15:30:00+08:00", "2026-01-09 · 30 分钟后重置"],
    ["SQLite UTC text", "2026-01-10 08:00:00", "2026-01-10 · 1 小时 0 分钟后重置"],
  ])("%s", (_, at, text) => {
    expect(formatResetTime(at, now)).toBe(text);
  });

  it.each([[null], [undefined], [""], ["   "], ["soon"], ["6m0s"], ["1"], ["2026-13-45T00:00:00Z"]])(
    "no text for %j",
    (at) => {
      expect(formatResetTime(at, now)).toBe("");
    },
  );
});

describe("formatChartDate", () => {
  it.each([
    ["2026-01-05", "Jan 5"],
    ["2026-12-31", "Dec 31"],
    // The date as written, though midnight UTC is still the day before in the local zone.
    ["2026-03-01", "Mar 1"],
  ])("%s → %s", (date, text) => expect(formatChartDate(date)).toBe(text));
});
