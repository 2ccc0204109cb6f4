// What a provider card shows, derived from its record alone.
import type { ProviderData } from "../ipc/records";
import { formatMoney } from "./format";
import { isCustom, isNotConfigured } from "./providers";
import { genericRows, needsAdminKey } from "./quotas";
import { formatDateTime } from "./time";

/** Providers with a panel of their own. */
export const PANEL_PROVIDERS = new Set([
  "anthropic", "cursor", "claude_code", "openrouter", "deepseek", "kimi", "opencode", "codex", "zhipu",
]);
/** Providers whose panel shows the month's cost itself (or that have no month's cost). */
const NO_MONTH_SUMMARY = new Set(["anthropic", "openrouter", "deepseek", "kimi", "opencode", "codex", "zhipu"]);
/** Providers whose history is a balance, not a cost: never charted. */
const NO_CHART = new Set(["deepseek", "kimi", "openrouter"]);
export const MIN_CHART_POINTS = 7;

export const SUBSCRIPTION_COST_LABEL = "订阅费用";
export const MONTH_USAGE_LABEL = "本月用量";
const NO_FIGURE = "—";

export function hasCardError(r: ProviderData): boolean {
  return typeof r.error === "string" && r.error !== "" && !isNotConfigured(r);
}

export function hasCardData(r: ProviderData): boolean {
  return !!r.billing || r.quotas.length > 0;
}

export function showHistoryChart(r: ProviderData): boolean {
  return !hasCardError(r) && (r.history?.length ?? 0) >= MIN_CHART_POINTS && !NO_CHART.has(r.provider_id);
}

function money(amount: number | null, currency: string): string {
  return typeof amount === "number" ? formatMoney(amount, currency) : NO_FIGURE;
}

/** The summary row's label and value, or null when the card has none. `adminKey`: the value is the note that the month cost needs an Admin key. */
export function cardSummary(r: ProviderData): { label: string; value: string; adminKey?: boolean } | null {
  const custom = isCustom(r.provider_id);
  if (!NO_MONTH_SUMMARY.has(r.provider_id) && needsAdminKey(r.quotas)) {
    return { label: MONTH_USAGE_LABEL, value: NO_FIGURE, adminKey: true };
  }
  if (custom && r.billing) {
    return { label: SUBSCRIPTION_COST_LABEL, value: `${money(r.billing.cost_usd, r.billing.currency)}/月` };
  }
  if (r.billing && !NO_MONTH_SUMMARY.has(r.provider_id)) {
    return { label: MONTH_USAGE_LABEL, value: money(r.billing.cost_usd, r.billing.currency) };
  }
  if (!custom && !PANEL_PROVIDERS.has(r.provider_id) && genericRows(r.quotas).length === 0) {
    return { label: MONTH_USAGE_LABEL, value: NO_FIGURE };
  }
  return null;
}

/** Whether the card ends with its billing link (codex has it in its panel). */
export function cardHasBillingLink(r: ProviderData): boolean {
  if (r.provider_id === "codex") return false;
  return !(isCustom(r.provider_id) && (r.billing_url ?? "").trim() === "");
}

/**
 * When the last refresh failed but the card still shows figures of an earlier
 * one: the line that dates them, else null.
 */
export function staleFiguresNote(r: ProviderData): string | null {
  if (!hasCardError(r) || !hasCardData(r)) return null;
  const when = formatDateTime(r.last_fetched_at);
  return when ? `${STALE_FIGURES_PREFIX}${when}${STALE_FIGURES_SUFFIX}` : null;
}
export const STALE_FIGURES_PREFIX = "刷新失败，以下为 ";
export const STALE_FIGURES_SUFFIX = " 的数据";

/** Connected but never fetched: the card says it is waiting. */
export function isWaitingForData(r: ProviderData): boolean {
  return !isNotConfigured(r) && !hasCardError(r) && !hasCardData(r) && !r.last_fetched_at;
}
