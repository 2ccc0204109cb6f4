// Where a card's billing link goes and how it is labelled.
import type { QuotaSnapshot } from "../ipc/records";
import { normalizeOpencodeBillingUrl } from "./opencodeBillingUrl";
import { codexAuthMode, findRow } from "./quotas";
import { OPENCODE_CONSOLE } from "./sites";

export { normalizeOpencodeBillingUrl };

export const OPENROUTER_CREDITS_URL = "https://openrouter.ai/settings/credits";
export const OPENAI_USAGE_URL = "https://platform.openai.com/usage";
export const CHATGPT_CODEX_USAGE_URL = "https://chatgpt.com/codex/settings/usage";
export const OPENCODE_ZEN_URL = `${OPENCODE_CONSOLE}/zen`;
/**
 * The account page of Kimi's international platform. A key belongs to one of the
 * two platforms; the record's own billing address is the China platform's.
 */
export const KIMI_INTL_ACCOUNT_URL = "https://platform.moonshot.ai/console/account";
/** Present when the key answered on the international address. */
const KIMI_REGION_AI_ROW = "kimi_region_ai";
/** Where each service hands out the Admin keys its month cost needs. */
export const ADMIN_KEY_PAGES: Readonly<Record<string, string>> = {
  anthropic: "https://console.anthropic.com/settings/admin-keys",
  openai: "https://platform.openai.com/settings/organization/admin-keys",
};

export function isWorkspaceBillingUrl(url: string | null | undefined): boolean {
  return !!url && url.includes("/workspace/") && url.includes("/billing");
}

const present = (url: string | null | undefined): url is string => !!url && url.trim() !== "";

/** The page a card's billing link opens, or null for no link. */
export function billingLinkTarget(
  providerId: string,
  billingUrl: string | null | undefined,
  rows: readonly QuotaSnapshot[],
): string | null {
  if (providerId === "codex") {
    const mode = codexAuthMode(rows);
    if (mode === "apikey_openrouter") return OPENROUTER_CREDITS_URL;
    if (mode === "apikey_openai" || mode === "apikey_other") return present(billingUrl) ? billingUrl : OPENAI_USAGE_URL;
    return CHATGPT_CODEX_USAGE_URL;
  }
  if (providerId === "opencode") {
    return isWorkspaceBillingUrl(billingUrl) ? normalizeOpencodeBillingUrl(billingUrl) : OPENCODE_ZEN_URL;
  }
  if (providerId === "kimi" && findRow(rows, KIMI_REGION_AI_ROW)) return KIMI_INTL_ACCOUNT_URL;
  return present(billingUrl) ? billingUrl : null;
}

const LABELS: Record<string, string> = {
  anthropic: "打开 Anthropic Billing →",
  claude_code: "打开 Claude 用量 →",
  openai: "打开 OpenAI Usage →",
  openrouter: "打开 OpenRouter Credits →",
  deepseek: "打开 DeepSeek Usage →",
  kimi: "打开 Kimi 账户 →",
  zhipu: "打开智谱财务总览 →",
  opencode: "打开 OpenCode Billing →",
  cursor: "打开 Cursor Billing →",
};

export function billingLinkLabel(providerId: string, displayName: string, rows: readonly QuotaSnapshot[]): string {
  if (providerId === "codex") {
    const mode = codexAuthMode(rows);
    if (mode === "apikey_openrouter") return LABELS.openrouter;
    if (mode === "apikey_openai" || mode === "apikey_other") return LABELS.openai;
    return "打开套餐订阅用量 →";
  }
  return Object.prototype.hasOwnProperty.call(LABELS, providerId) ? LABELS[providerId] : `打开 ${displayName} →`;
}
