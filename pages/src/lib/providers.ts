// Rules about provider records shared by the views.
import type { ProviderData } from "../ipc/records";

export const CUSTOM_PREFIX = "custom_";
const NOT_CONFIGURED = "No credential configured";

export function isCustom(id: string): boolean {
  return id.startsWith(CUSTOM_PREFIX);
}

export function isNotConfigured(p: ProviderData): boolean {
  return typeof p.error === "string" && p.error.includes(NOT_CONFIGURED);
}

export function isConnected(p: ProviderData): boolean {
  return isCustom(p.provider_id) || !isNotConfigured(p);
}

function rank(p: ProviderData): number {
  if (isNotConfigured(p)) return 2;
  return p.billing || (p.quotas?.length ?? 0) > 0 ? 0 : 1;
}

/** Records with data first, then those without, then the not configured; stable. */
export function sortProviders(list: readonly ProviderData[]): ProviderData[] {
  return list
    .map((p, i) => ({ p, i, r: rank(p) }))
    .sort((a, b) => a.r - b.r || a.i - b.i)
    .map((e) => e.p);
}
