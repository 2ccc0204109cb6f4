import { describe, expect, it } from "vitest";
import type { AlertRule, CustomSubscription } from "../ipc/records";
import { parseDecimal } from "./numbers";
import { COST_NEGATIVE, COST_NOT_A_NUMBER, activeMonthlyTotals, canDeleteSubscription, costProblem, newSubscription } from "./subscriptions";
import { canDeleteRule, ruleLabel, ruleSentence, watchesNoBalance } from "./alertRules";

describe("parseDecimal", () => {
  it.each([
    ["12.5", 12.5],
    [" 7 ", 7],
    ["-5", -5],
    ["0", 0],
    [".5", 0.5],
    ["1e2", 100],
    ["", null],
    ["   ", null],
    ["12abc", null],
    ["1.2.3", null],
    ["abc", null],
    ["Infinity", null],
    ["1e999", null],
  ])("%j reads as %j", (text, expected) => {
    expect(parseDecimal(text)).toBe(expected);
  });
});

const sub = (id: number, cost: number | null, enabled: boolean, currency = "USD"): CustomSubscription => ({
  id,
  name: `s${id}`,
  category: "SaaS",
  cost_monthly: cost,
  currency,
  billing_url: "",
  renewal_day: 1,
  enabled,
});

describe("fixed costs", () => {
  it("totals the enabled entries per currency, never adding one currency to another", () => {
    expect(activeMonthlyTotals([sub(1, 10, true), sub(2, 5.5, true), sub(3, 99, false), sub(4, null, true)])).toEqual([
      { currency: "USD", total: 15.5 },
    ]);
    expect(
      activeMonthlyTotals([sub(1, 199, true, "CNY"), sub(2, 20, true), sub(3, 1, true, "CNY"), sub(4, 7, false, "EUR"), sub(5, 3, true, "")]),
    ).toEqual([
      { currency: "CNY", total: 200 },
      { currency: "USD", total: 23 },
    ]);
    expect(activeMonthlyTotals([sub(1, 10, false), sub(2, 0, true, "CNY")])).toEqual([]);
  });

  it("offers delete only above the ten seeded templates", () => {
    expect([1, 10, 11].map((id) => canDeleteSubscription(sub(id, 0, true)))).toEqual([false, false, true]);
  });

  it.each([
    ["  Notion ", "8", " https://notion.so/billing ", { name: "Notion", costMonthly: 8, billingUrl: "https://notion.so/billing" }],
    ["Notion", "0", "", { name: "Notion", costMonthly: 0, billingUrl: "" }],
    ["Notion", "abc", "", null],
    ["Notion", "-3", "", null],
    ["Notion", "-0.01", "", null],
    ["   ", "8", "", null],
    ["Notion", "  ", "", null],
  ])("name %j with cost %j gives %j", (name, cost, url, expected) => {
    const made = newSubscription(name, cost, "AI", url);
    expect(made).toEqual(expected && { ...expected, category: "AI" });
  });
});

describe("alert rules", () => {
  it.each([
    ["balance_below", ["Balance below $", ""]],
    ["monthly_overage", ["Monthly spend exceeds $", ""]],
    ["quota_below", ["Token usage reaches", "%"]],
    ["spike_24h", ["Cost spike > ", "%"]],
    ["weekly_thing", ["weekly_thing", ""]],
    ["toString", ["toString", ""]],
  ])("%s reads around its threshold", (type, expected) => {
    expect(ruleSentence(type)).toEqual(expected);
  });

  it.each([
    ["balance_below", 5, "Kimi (月之暗面)", "Balance below $5, for Kimi (月之暗面)"],
    ["monthly_overage", 100, null, "Monthly spend exceeds $100"],
    ["quota_below", 80, "Claude Code", "Token usage reaches 80%, for Claude Code"],
    ["spike_24h", 200, null, "Cost spike > 200%"],
    ["weekly_thing", -5, null, "weekly_thing -5"],
  ] as const)("the switch of %s at %d is named by its sentence", (rule_type, threshold, provider, label) => {
    expect(ruleLabel({ id: 1, provider_id: provider && "p", rule_type, threshold, enabled: true }, provider)).toBe(label);
  });

  it.each([
    ["CNY", 0.5, "Kimi (月之暗面)", "Balance below ¥0.5, for Kimi (月之暗面)"],
    ["USD", 10, "OpenRouter", "Balance below $10, for OpenRouter"],
    ["EUR", 60, "DeepSeek", "Balance below €60, for DeepSeek"],
    ["CHF", 60, "DeepSeek", "Balance below CHF 60, for DeepSeek"],
    [null, 10, "Anthropic", "Balance below 10, for Anthropic"],
  ] as const)("a balance rule in %s reads in its currency", (balance_currency, threshold, provider, label) => {
    const rule: AlertRule = { id: 2, provider_id: "p", rule_type: "balance_below", threshold, enabled: true, balance_currency };
    expect(ruleLabel(rule, provider)).toBe(label);
    expect(watchesNoBalance(rule)).toBe(balance_currency === null);
  });

  it("says nothing of a balance for other rules or for a rule without a provider", () => {
    const rule = (over: Partial<AlertRule>): AlertRule => ({ id: 1, provider_id: "p", rule_type: "balance_below", threshold: 1, enabled: true, ...over });
    expect(watchesNoBalance(rule({ rule_type: "quota_below", balance_currency: null }))).toBe(false);
    expect(watchesNoBalance(rule({ provider_id: null, balance_currency: null }))).toBe(false);
    expect(watchesNoBalance(rule({}))).toBe(false);
  });

  it("offers delete for rules 5 and 6 but not for 1 to 4", () => {
    const rule = (id: number): AlertRule => ({ id, provider_id: null, rule_type: "spike_24h", threshold: 1, enabled: true });
    expect([1, 2, 3, 4, 5, 6].map((id) => canDeleteRule(rule(id)))).toEqual([false, false, false, false, true, true]);
  });
});

describe("the add form's cost", () => {
  it.each([
    ["", null],
    ["  ", null],
    ["12.5", null],
    ["0", null],
    ["-4", COST_NEGATIVE],
    ["-0.01", COST_NEGATIVE],
    ["12abc", COST_NOT_A_NUMBER],
  ])("%j: %j", (cost, problem) => expect(costProblem(cost)).toBe(problem));
});
