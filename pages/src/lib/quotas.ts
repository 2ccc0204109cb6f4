// Reading a provider's quota rows: lookup by exact name, the local-usage totals
// (and the models their cost leaves out),
// the Codex login rows, the rows the generic meters show and the meter colours.
import type { QuotaSnapshot } from "../ipc/records";
import { formatTokensCn } from "./format";

/** The row of that exact type, or undefined. */
export function findRow(rows: readonly QuotaSnapshot[], type: string): QuotaSnapshot | undefined {
  return rows.find((r) => r.quota_type === type);
}

/** The row's value; a row without one counts as absent. */
export function rowValue(rows: readonly QuotaSnapshot[], type: string): number | undefined {
  const v = findRow(rows, type)?.used;
  return typeof v === "number" ? v : undefined;
}

/** The rows that carry their currency in the name (`kimi_balance_usd`): the code of the first of `prefix` + "cny"/"usd" found. */
export function balanceCurrency(rows: readonly QuotaSnapshot[], prefix: string): "CNY" | "USD" | undefined {
  if (rowValue(rows, `${prefix}usd`) !== undefined) return "USD";
  if (rowValue(rows, `${prefix}cny`) !== undefined) return "CNY";
  return undefined;
}

/** The row an ordinary Anthropic or OpenAI key's fetch carries: its month cost needs an Admin key. */
export const ADMIN_KEY_NEEDED_ROW = "admin_key_needed";
/** What stands in place of the month's cost then. */
export const ADMIN_KEY_NEEDED_TEXT = "Month cost needs an Admin key";

export function needsAdminKey(rows: readonly QuotaSnapshot[]): boolean {
  return findRow(rows, ADMIN_KEY_NEEDED_ROW) !== undefined;
}

export interface LookbackStats {
  days: number;
  tokens?: number;
  inputTokens?: number;
  outputTokens?: number;
  costUsd?: number;
  costZenUsd?: number;
}

const DEFAULT_LOOKBACK_DAYS = 30;

/** The look-back totals of one provider; without the window row every figure is absent. */
export function lookbackStats(providerId: string, rows: readonly QuotaSnapshot[]): LookbackStats {
  const value = (suffix: string) => rowValue(rows, `${providerId}_lookback_${suffix}`);
  const window = value("window_days");
  if (window === undefined) return { days: DEFAULT_LOOKBACK_DAYS };
  return {
    days: Math.round(window),
    tokens: value("tokens"),
    inputTokens: value("input_tokens"),
    outputTokens: value("output_tokens"),
    costUsd: value("cost_usd"),
    costZenUsd: value("cost_zen"),
  };
}

export interface UnpricedTokens {
  model: string;
  tokens: number;
}

/** The models whose tokens the look-back cost leaves out (no price), in row order: most tokens first. */
export function lookbackUnpriced(providerId: string, rows: readonly QuotaSnapshot[]): UnpricedTokens[] {
  const prefix = `${providerId}_lookback_unpriced_tokens:`;
  return rows
    .filter((r) => r.quota_type.startsWith(prefix) && r.quota_type.length > prefix.length && typeof r.used === "number" && r.used > 0)
    .map((r) => ({ model: r.quota_type.slice(prefix.length), tokens: r.used as number }));
}

// Models named in the note before the rest are counted.
const UNPRICED_NAMED = 2;

/** What a look-back cost leaves out: "消费不含 gpt-9 的 5.3万 tokens（无公开价格）". */
export function unpricedNote(unpriced: readonly UnpricedTokens[]): string {
  const named = unpriced.slice(0, UNPRICED_NAMED).map((u) => u.model).join("、");
  const whose = unpriced.length > UNPRICED_NAMED ? `${named} 等 ${unpriced.length} 个模型的` : `${named} 的`;
  const tokens = unpriced.reduce((sum, u) => sum + u.tokens, 0);
  return `消费不含 ${whose} ${formatTokensCn(tokens)} tokens（无公开价格）`;
}

export type CodexAuthMode = "chatgpt" | "apikey_openai" | "apikey_openrouter" | "apikey_other" | "local_only";

const CODEX_AUTH_MODES: readonly CodexAuthMode[] = ["chatgpt", "apikey_openai", "apikey_openrouter", "apikey_other", "local_only"];
const CODEX_PLAN_NAMES = ["Free", "Plus", "Pro", "Team", "Business", "Edu", "Go"] as const;

function roundedIndex(value: number | undefined, size: number): number | undefined {
  if (value === undefined || !Number.isFinite(value)) return undefined;
  const i = Math.round(value);
  return i >= 0 && i < size ? i : undefined;
}

export function codexAuthMode(rows: readonly QuotaSnapshot[]): CodexAuthMode | undefined {
  const i = roundedIndex(rowValue(rows, "codex_auth_mode"), CODEX_AUTH_MODES.length);
  return i === undefined ? undefined : CODEX_AUTH_MODES[i];
}

export function codexPlanName(rows: readonly QuotaSnapshot[]): string | undefined {
  const i = roundedIndex(rowValue(rows, "codex_plan_type"), CODEX_PLAN_NAMES.length);
  return i === undefined ? undefined : CODEX_PLAN_NAMES[i];
}

export function isApiKeyMode(mode: CodexAuthMode | undefined): boolean {
  return mode === "apikey_openai" || mode === "apikey_openrouter" || mode === "apikey_other";
}

/** Row name prefixes that belong to a provider panel rather than to the generic meters. */
const PANEL_PREFIXES = ["cursor_", "claude_code_", "openrouter_", "deepseek_", "kimi_", "opencode_", "codex_", "zhipu_"];
const LOOKBACK_MARK = "_lookback_";

/** The rows a generic quota meter shows, in list order. */
export function genericRows(rows: readonly QuotaSnapshot[]): QuotaSnapshot[] {
  return rows.filter(
    (r) =>
      !PANEL_PREFIXES.some((p) => r.quota_type.startsWith(p)) &&
      r.quota_type !== ADMIN_KEY_NEEDED_ROW &&
      !r.quota_type.includes(LOOKBACK_MARK) &&
      (typeof r.used === "number" || (typeof r.limit_val === "number" && r.limit_val > 0)),
  );
}

/** A percentage kept within 0 to 100 (a bar's fill). */
export function clampPercent(p: number): number {
  if (Number.isNaN(p)) return 0;
  return Math.min(100, Math.max(0, p));
}

/** The colour of a meter at p percent: red from 90, yellow from 70, the accent below. */
export function meterColor(p: number): string {
  if (p >= 90) return "var(--red)";
  if (p >= 70) return "var(--yellow)";
  return "var(--accent)";
}

/** The meter label of a row type. */
export function quotaLabel(type: string): string {
  if (type === "requests_per_min") return "RPM";
  if (type === "tokens_per_min") return "Tokens";
  return type.replaceAll("_", " ");
}
