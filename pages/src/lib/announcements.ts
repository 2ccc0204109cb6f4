// The texts the status region announces when an action ends.
import type { ProviderData } from "../ipc/records";
import { hasCardError } from "./card";

export const ALL_REFRESHED = "All providers refreshed";

/** A refresh of every provider that answered: how many records carry an error, and whose. */
export function refreshAllText(list: readonly ProviderData[]): string {
  const failed = list.filter(hasCardError).map((p) => p.display_name);
  if (failed.length === 0) return ALL_REFRESHED;
  const count = failed.length === 1 ? "1 with an error" : `${failed.length} with errors`;
  return `Providers refreshed, ${count}: ${failed.join(", ")}`;
}

export function refreshAllFailedText(error: unknown): string {
  return `Refresh failed: ${String(error)}`;
}

/** One provider's refresh that answered, with the error its record carries. */
export function refreshOneText(record: ProviderData): string {
  return hasCardError(record) ? `${record.display_name} refreshed with an error: ${record.error}` : `${record.display_name} refreshed`;
}

export function refreshOneFailedText(name: string, error: unknown): string {
  return `${name} refresh failed: ${String(error)}`;
}

export const keySavedText = (name: string) => `${name} key saved`;
export const keyRemovedText = (name: string) => `${name} key removed`;
export const BILLING_URL_SAVED = "Billing page URL saved";
export const exportedText = (file: string) => `Exported the last 30 days to ${file}`;
export const deviceCodeText = (code: string) => `浏览器验证码：${code}`;
