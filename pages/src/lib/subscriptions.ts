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

export interface CurrencyTotal {
  currency: string;
  total: number;
}

/**
 * The monthly totals of the enabled entries, one per currency (amounts in
 * different currencies are never added), in the order the currencies first
 * appear; only totals above 0.
 */
export function activeMonthlyTotals(list: readonly CustomSubscription[]): CurrencyTotal[] {
  const totals = new Map<string, number>();
  for (const s of list) {
    if (!s.enabled) continue;
    const currency = s.currency || DEFAULT_CURRENCY;
    totals.set(currency, (totals.get(currency) ?? 0) + (s.cost_monthly ?? 0));
  }
  return [...totals].filter(([, total]) => total > 0).map(([currency, total]) => ({ currency, total }));
}

/** The currency of an entry stored without one, and of every entry the add form makes. */
export const DEFAULT_CURRENCY = "USD";

export interface NewSubscription {
  name: string;
  category: string;
  costMonthly: number;
  billingUrl: string;
}

export const COST_NOT_A_NUMBER = "The monthly cost must be a number.";
export const COST_NEGATIVE = "The monthly cost cannot be negative.";

/** Why the cost text cannot be added, or null when it can (a blank is not yet a problem to name). */
export function costProblem(cost: string): string | null {
  if (cost.trim() === "") return null;
  const value = parseDecimal(cost);
  if (value === null) return COST_NOT_A_NUMBER;
  return value < 0 ? COST_NEGATIVE : null;
}

/** What the add form sends, or null when the name or cost is blank, or the cost is no number or negative. */
export function newSubscription(name: string, cost: string, category: string, billingUrl: string): NewSubscription | null {
  const trimmedName = name.trim();
  if (trimmedName === "" || cost.trim() === "" || costProblem(cost) !== null) return null;
  return { name: trimmedName, category, costMonthly: parseDecimal(cost)!, billingUrl: billingUrl.trim() };
}
