// The rules of the command-line login panel: which provider an action belongs
// to, what the panel shows for each provider, when a data event means the login
// arrived, and which time-out event belongs to the attempt on screen.
import type { CliLoginResult, ProviderData } from "../ipc/records";
import { codexAuthMode, isApiKeyMode } from "./quotas";

export type LoginAction = "claude_oauth" | "codex_device_auth";
export type LoginProvider = "claude_code" | "codex";

export const PROVIDER_OF_ACTION: Record<LoginAction, LoginProvider> = {
  claude_oauth: "claude_code",
  codex_device_auth: "codex",
};

/**
 * The native watcher gives up this long after the login started. A pending answer
 * carries the watcher's own limit (shorter only under the program's test set-up).
 */
export const LOGIN_WATCH_LIMIT_MS = 300_000;

/** The watcher limit of a pending answer: its own, else the default. */
export function watchLimitMs(result: Pick<CliLoginResult, "watch_limit_ms">): number {
  const limit = result.watch_limit_ms;
  return typeof limit === "number" && Number.isFinite(limit) && limit > 0 ? limit : LOGIN_WATCH_LIMIT_MS;
}

/**
 * The panel's own limit runs a little past the watcher's: the watcher reports its
 * time-out on its first check at or after the limit, and the panel must still be
 * listening then or the user never learns that the login timed out.
 */
export function panelWaitMs(watchLimit: number): number {
  return watchLimit + 10_000;
}

export const CONNECTED_MESSAGE = "已连接，数据已自动刷新";
export const TIMEOUT_ERROR = "授权超时或未检测到登录，请重试或点击下方刷新";
export const REFRESHED_MESSAGE = "已刷新，若仍未连接请重新发起登录";

/** The answer's device code, trimmed; null when absent or blank. */
export function extractDeviceCode(result: Pick<CliLoginResult, "device_code">): string | null {
  const code = result.device_code?.trim() ?? "";
  return code === "" ? null : code;
}

const CLAUDE_PLAN_ROWS = ["claude_code_five_hour", "claude_code_seven_day"];
const CODEX_PLAN_ROWS = ["codex_five_hour", "codex_seven_day", "codex_monthly", "codex_secondary"];

/** Whether the provider's record shows the plan login that the action sets up. */
export function loginShown(action: LoginAction, record: ProviderData | undefined): boolean {
  if (!record) return false;
  const has = (types: string[]) => (record.quotas ?? []).some((q) => types.includes(q.quota_type));
  if (action === "claude_oauth") return has(CLAUDE_PLAN_ROWS);
  return has(CODEX_PLAN_ROWS) || codexAuthMode(record.quotas ?? []) === "chatgpt" || record.credential?.auth_mode === "chatgpt";
}

/**
 * Whether a cli-login-timeout belongs to the attempt that started at `startedAt`
 * (monotonic milliseconds). The event names only the provider, so an earlier
 * attempt's watcher, which gives up sooner, is told apart by time: this
 * attempt's own watcher cannot report before the whole limit has passed.
 */
export function isOwnTimeout(
  payload: unknown,
  action: LoginAction,
  startedAt: number,
  now: number,
  watchLimit: number = LOGIN_WATCH_LIMIT_MS,
): boolean {
  return payload === PROVIDER_OF_ACTION[action] && now - startedAt >= watchLimit;
}

export interface LoginPanelInputs {
  description: string;
  actionLabel: string;
  loginAction: LoginAction;
  switchWarning: string | null;
}

const PLAN_ACTION_LABEL = "连接套餐订阅";
const CLAUDE_DESCRIPTION = "连接 Claude 套餐订阅后可查看 5 小时 / 7 天额度。";
const CODEX_DESCRIPTION = "连接 ChatGPT 套餐后可在此查看套餐额度（5 小时 / 7 天 / 每月）。";
const CODEX_SWITCH_WARNING = "Codex CLI 同一时间只支持一种登录方式。连接套餐订阅会覆盖当前的 API Key 凭证。";

/** What the card's panel hands the login panel for a provider, given its record. */
export function loginPanelInputs(providerId: LoginProvider, record: ProviderData | undefined): LoginPanelInputs {
  if (providerId === "claude_code")
    return { description: CLAUDE_DESCRIPTION, actionLabel: PLAN_ACTION_LABEL, loginAction: "claude_oauth", switchWarning: null };
  return {
    description: CODEX_DESCRIPTION,
    actionLabel: PLAN_ACTION_LABEL,
    loginAction: "codex_device_auth",
    switchWarning: isApiKeyMode(codexAuthMode(record?.quotas ?? [])) ? CODEX_SWITCH_WARNING : null,
  };
}
