// What a credential row of the API Keys tab shows, from its scan state, whether
// a credential is stored and the provider's record.
import type { AutoDetectResults, CredentialStatus, ProviderData, QuotaSnapshot } from "../ipc/records";
import { formatMoney } from "./format";
import { ADMIN_KEY_NEEDED_ROW, ADMIN_KEY_NEEDED_TEXT, needsAdminKey } from "./quotas";

export type DetectState = "idle" | "loading" | "found" | "not_found";

/** Every id becomes "found" when the results hold a present, truthy entry for it, else "not_found". */
export function applyScanResults(ids: readonly string[], results: unknown): Record<string, DetectState> {
  const found = (results && typeof results === "object" ? results : {}) as AutoDetectResults;
  return Object.fromEntries(ids.map((id) => [id, Object.prototype.hasOwnProperty.call(found, id) && found[id] ? "found" : "not_found"]));
}

export function allLoading(ids: readonly string[]): Record<string, DetectState> {
  return Object.fromEntries(ids.map((id) => [id, "loading" as DetectState]));
}

/**
 * Where the provider's credential stands: saved in the keyring; found on this
 * machine and used, but not saved; or neither.
 */
export type KeyState = "saved" | "found_unsaved" | "none";

export function keyState(status: Pick<CredentialStatus, "app_saved" | "auto_detected"> | null): KeyState {
  if (status?.app_saved) return "saved";
  if (status?.auto_detected) return "found_unsaved";
  return "none";
}

export type RowBadge = "connected" | "found_unsaved" | "scanning" | "found" | "not_found";

/** The scan's own badges only while the row knows of no saved or found credential. */
export function rowBadges(key: KeyState, state: DetectState): RowBadge[] {
  const badges: RowBadge[] = [];
  if (key === "saved") badges.push("connected");
  if (key === "found_unsaved") badges.push("found_unsaved");
  if (state === "loading") badges.push("scanning");
  if (key === "none" && state === "found") badges.push("found");
  if (key === "none" && state === "not_found") badges.push("not_found");
  return badges;
}

export const FOUND_UNSAVED_TEXT = "Found on this machine and used for refreshes — not saved to the keyring";

/** The line a found but unsaved credential's row shows, with the save's error when known. */
export function foundUnsavedText(status: Pick<CredentialStatus, "save_error">): string {
  const error = status.save_error?.trim();
  return error ? `${FOUND_UNSAVED_TEXT}: ${error}` : `${FOUND_UNSAVED_TEXT}.`;
}

/** Ids whose own panel shows their billing; the month's cost is not repeated for them. */
const OWN_BILLING = ["anthropic", "openrouter", "deepseek", "kimi", "zhipu", "opencode", "codex"];
/** Ids with a panel of their own; every other id gets plain meters. */
export const PANEL_IDS = ["anthropic", "claude_code", "cursor", "openrouter", "deepseek", "kimi", "zhipu", "opencode", "codex"];

/** "本月" figure by the shared money format; null when not shown. */
export function monthCostText(id: string, record: ProviderData): string | null {
  const billing = record.billing;
  if (OWN_BILLING.includes(id)) return null;
  if (needsAdminKey(record.quotas ?? [])) return ADMIN_KEY_NEEDED_TEXT;
  if (!billing) return null;
  return formatMoney(billing.cost_usd ?? 0, billing.currency);
}

export interface MeterRows {
  rows: QuotaSnapshot[];
  /** There are quota rows and none has a limit above 0. */
  noQuotaData: boolean;
}

export function meterRows(id: string, record: ProviderData): MeterRows {
  const quotas = record.quotas ?? [];
  if (PANEL_IDS.includes(id)) return { rows: [], noQuotaData: false };
  return {
    rows: quotas.filter((q) => q.quota_type !== ADMIN_KEY_NEEDED_ROW && (q.used != null || (q.limit_val ?? 0) > 0)),
    noQuotaData: quotas.length > 0 && !quotas.some((q) => (q.limit_val ?? 0) > 0),
  };
}

const NOT_CONFIGURED_TEXT = "No credential configured — open Settings to connect";
const INVALID_KEY_TEXT = "Key 格式无效或无权限";

/**
 * The record's error, with the not-configured text put as a key problem: always
 * when it has no data, and with data when the last refresh failed (the figures
 * shown are then an earlier fetch's).
 */
export function rowErrorText(record: ProviderData): string | null {
  if (!record.error) return null;
  const hasData = !!record.billing || (record.quotas ?? []).length > 0;
  if (hasData && record.error.includes(NOT_CONFIGURED_TEXT)) return null;
  return record.error.replaceAll(NOT_CONFIGURED_TEXT, INVALID_KEY_TEXT);
}

export const SAVED_PLACEHOLDER = "••••••••  (saved)";
