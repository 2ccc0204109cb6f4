// The sentence each alert rule reads as, around its threshold.
import type { AlertRule } from "../ipc/records";

const SENTENCES: Record<string, readonly [string, string]> = {
  balance_below: ["Balance below $", ""],
  monthly_overage: ["Monthly spend exceeds $", ""],
  quota_below: ["Token usage reaches", "%"],
  spike_24h: ["Cost spike > ", "%"],
};

const BALANCE_BELOW = "Balance below";
/** The symbols the alert texts use; any other currency is written by its code. */
const SYMBOLS: Record<string, string> = { USD: "$", CNY: "¥", EUR: "€", GBP: "£" };

/** Shown under a balance rule whose provider has no balance (its billing figure is the month's cost). */
export const NO_BALANCE_NOTICE = "has no balance to watch: this rule never fires.";

/** A balance rule on a provider that reports no balance. */
export function watchesNoBalance(rule: AlertRule): boolean {
  return rule.rule_type === "balance_below" && rule.provider_id !== null && rule.balance_currency === null;
}

/**
 * The texts before and after the threshold; an unknown type reads as the type
 * itself. A balance rule reads in the currency it compares (yuan for Kimi,
 * DeepSeek and Zhipu), without a symbol when there is no balance.
 */
export function ruleSentence(ruleType: string, balanceCurrency?: string | null): readonly [string, string] {
  if (ruleType === "balance_below" && balanceCurrency !== undefined) {
    if (balanceCurrency === null) return [BALANCE_BELOW, ""];
    const symbol = SYMBOLS[balanceCurrency];
    return [symbol ? `${BALANCE_BELOW} ${symbol}` : `${BALANCE_BELOW} ${balanceCurrency}`, ""];
  }
  return Object.prototype.hasOwnProperty.call(SENTENCES, ruleType) ? SENTENCES[ruleType] : [ruleType, ""];
}

/**
 * The whole sentence with its threshold, and the provider it watches when it has
 * one: what the rule's switch is called for a screen reader.
 */
export function ruleLabel(rule: AlertRule, providerName: string | null): string {
  const [before, after] = ruleSentence(rule.rule_type, rule.balance_currency);
  // The editor stands apart from a word before it, not from "$" or "> ".
  const gap = /[\p{L}\p{N}_]$/u.test(before) ? " " : "";
  const sentence = `${before}${gap}${rule.threshold ?? ""}${after}`;
  return providerName ? `${sentence}, for ${providerName}` : sentence;
}

/** Seeded rules 1 to 4 cannot be deleted here; rules 5 and 6 and the user's can. */
export const LAST_FIXED_RULE_ID = 4;

export function canDeleteRule(rule: AlertRule): boolean {
  return rule.id > LAST_FIXED_RULE_ID;
}
