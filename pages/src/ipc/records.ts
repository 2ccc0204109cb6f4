// The records the commands answer with, under the native side's snake_case keys.

export interface BillingSnapshot {
  provider_id: string;
  period_start: string;
  period_end: string;
  cost_usd: number | null;
  currency: string;
  raw_json: string | null;
}

export interface QuotaSnapshot {
  provider_id: string;
  quota_type: string;
  used: number | null;
  limit_val: number | null;
  resets_at: string | null;
}

export interface HistoryPoint {
  date: string; // YYYY-MM-DD, UTC
  cost_usd: number | null;
}

export interface CredentialStatus {
  provider_id: string;
  app_saved: boolean;
  auto_detected: boolean;
  configured: boolean;
  source: string | null;
  auth_mode: string | null;
  detail: string | null;
  masked_hint: string | null;
  /** Why this provider's found credential could not be saved (absent from older builds). */
  save_error?: string | null;
}

export interface ProviderData {
  provider_id: string;
  display_name: string;
  category: string;
  billing_url: string;
  billing: BillingSnapshot | null;
  quotas: QuotaSnapshot[];
  history: HistoryPoint[];
  error: string | null;
  last_fetched_at: string | null;
  credential: CredentialStatus;
}

export interface AlertEvent {
  id: number;
  rule_id: number;
  provider_id: string | null;
  message: string;
  dismissed: boolean;
  fired_at: string; // SQLite UTC text
}

export interface AlertRule {
  id: number;
  provider_id: string | null;
  rule_type: "spike_24h" | "quota_below" | "balance_below" | "monthly_overage" | string;
  threshold: number | null;
  enabled: boolean;
  /** Balance rules with a provider only: the currency the threshold is in; null when the provider reports no balance. */
  balance_currency?: string | null;
}

export interface CustomSubscription {
  id: number;
  name: string;
  category: string;
  cost_monthly: number | null;
  currency: string;
  billing_url: string;
  renewal_day: number;
  enabled: boolean;
}

export interface AppSettings {
  theme: string;
  poll_interval_minutes: number;
  launch_at_login: boolean;
  alert_email: string | null;
  opencode_billing_url: string | null;
  usage_lookback_days: number;
}

export interface CliLoginResult {
  ok: boolean;
  pending: boolean;
  message: string;
  device_code: string | null;
  /** Pending answers: the native watcher's limit. */
  watch_limit_ms?: number;
}

export interface AutoDetectSummary {
  found: number;
  total: number;
  provider_ids: string[];
}

/** Per provider id, whether a credential was found (a presence map). */
export type AutoDetectResults = Record<string, boolean>;

export type CliLoginAction = "codex_device_auth" | "claude_oauth" | string;
