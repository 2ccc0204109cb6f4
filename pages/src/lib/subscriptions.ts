// Fixed-cost subscriptions as the settings window shows and adds them.
import type { CustomSubscription } from "../ipc/records";
import { parseDecimal } from "./numbers";

export const SUBSCRIPTION_CATEGORIES = ["AI", "Cloud", "DevTools", "SaaS"] as const;
export const DEFAULT_CATEGORY = "SaaS";
/** The seeded templates have ids 1 to 10; only entries above can be deleted here. */
export const LAST_SEEDED_SUBSCRIPTION_ID = 10;

export function canDeleteSubscription(s: CustomSubscription): boolean {
  return s.id > LAST_SEEDED_SUBSCRIPTION_ID;
}

/** The monthly total of the enabled entries. */
export function activeMonthlyTotal(list: readonly CustomSubscription[]): number {
  return list.reduce((sum, s) => (s.enabled ? sum + (s.cost_monthly ?? 0) : sum), 0);
}

export interface NewSubscription {
  name: string;
  category: string;
  costMonthly: number;
  billingUrl: string;
}

/** What the add form sends, or null when the name or cost is blank, or the cost is no number or negative. */
export function newSubscription(name: string, cost: string, category: string, billingUrl: string): NewSubscription | null {
  const trimmedName = name.trim();
  if (trimmedName === "" || cost.trim() === "") return null;
  const costMonthly = parseDecimal(cost);
  if (costMonthly === null || costMonthly < 0) return null;
  return { name: trimmedName, category, costMonthly, billingUrl: billingUrl.trim() };
}
