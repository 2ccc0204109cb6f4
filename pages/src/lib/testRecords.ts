// Record builders for the page tests.
import type { ProviderData, QuotaSnapshot } from "../ipc/records";

/** A provider record with nothing in it, configured or not, with `over` laid on top. */
export function providerRecord(id: string, over: Partial<ProviderData> = {}, configured = false): ProviderData {
  return {
    provider_id: id,
    display_name: id,
    category: "AI",
    billing_url: "",
    billing: null,
    quotas: [],
    history: [],
    error: null,
    last_fetched_at: null,
    credential: {
      provider_id: id,
      app_saved: configured,
      auto_detected: false,
      configured,
      source: null,
      auth_mode: null,
      detail: null,
      masked_hint: null,
    },
    ...over,
  };
}

export function quotaRow(quota_type: string, used: number | null, limit_val: number | null = null): QuotaSnapshot {
  return { provider_id: "x", quota_type, used, limit_val, resets_at: null };
}

export function billingOf(cost: number | null, currency = "USD") {
  return { provider_id: "x", period_start: "2025-06-01", period_end: "2025-06-17", cost_usd: cost, currency, raw_json: null };
}
