// The sentence each alert rule reads as, around its threshold.
import type { AlertRule } from "../ipc/records";

const SENTENCES: Record<string, readonly [string, string]> = {
  balance_below: ["Balance below $", ""],
  monthly_overage: ["Monthly spend exceeds $", ""],
  quota_below: ["Token usage reaches", "%"],
  spike_24h: ["Cost spike > ", "%"],
};

/** The texts before and after the threshold; an unknown type reads as the type itself. */
export function ruleSentence(ruleType: string): readonly [string, string] {
  return Object.prototype.hasOwnProperty.call(SENTENCES, ruleType) ? SENTENCES[ruleType] : [ruleType, ""];
}

/**
 * The whole sentence with its threshold, and the provider it watches when it has
 * one: what the rule's switch is called for a screen reader.
 */
export function ruleLabel(rule: AlertRule, providerName: string | null): string {
  const [before, after] = ruleSentence(rule.rule_type);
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
