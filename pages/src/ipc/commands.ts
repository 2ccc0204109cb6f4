// One binding per native command the pages use, each sending exactly the
// argument keys the command reads. Answers and rejection texts pass unchanged.
import { invoke } from "./transport";
import type {
  AlertEvent,
  AlertRule,
  AppSettings,
  AutoDetectResults,
  AutoDetectSummary,
  CliLoginAction,
  CliLoginResult,
  CredentialStatus,
  CustomSubscription,
  ProviderData,
} from "./records";

export const commandApi = {
  fetchAllProviders: () => invoke<ProviderData[]>("fetch_all_providers"),
  refreshAllProviders: () => invoke<ProviderData[]>("refresh_all_providers"),
  refreshProvider: (providerId: string) => invoke<ProviderData>("refresh_provider", { providerId }),

  getAutoDetectResults: () => invoke<AutoDetectResults>("get_auto_detect_results"),
  runAutoDetectAll: () => invoke<AutoDetectSummary>("run_auto_detect_all"),
  getCredentialStatus: (providerId: string) => invoke<CredentialStatus>("get_credential_status", { providerId }),
  /** Null when the test passed, else the failure's text. */
  testCredential: (providerId: string, credential: string) =>
    invoke<string | null>("test_credential", { providerId, credential }),
  saveCredential: (providerId: string, credential: string) =>
    invoke<null>("save_credential", { providerId, credential }),
  deleteCredential: (providerId: string) => invoke<null>("delete_credential", { providerId }),

  runCliLogin: (action: CliLoginAction, force: boolean) =>
    invoke<CliLoginResult>("run_cli_login", { action, apiKey: null, force }),

  getActiveAlerts: () => invoke<AlertEvent[]>("get_active_alerts"),
  dismissAlert: (alertId: number) => invoke<null>("dismiss_alert", { alertId }),
  getAlertRules: () => invoke<AlertRule[]>("get_alert_rules"),
  /** The whole rule as read, with one field changed; id 0 only when it carries none. */
  upsertAlertRule: (rule: AlertRule) => invoke<unknown>("upsert_alert_rule", { rule: { ...rule, id: rule.id ?? 0 } }),
  deleteAlertRule: (ruleId: number) => invoke<null>("delete_alert_rule", { ruleId }),

  getCustomSubscriptions: () => invoke<CustomSubscription[]>("get_custom_subscriptions"),
  toggleCustomSubscription: (id: number, enabled: boolean) =>
    invoke<null>("toggle_custom_subscription", { id, enabled }),
  updateSubscriptionCost: (id: number, costMonthly: number) =>
    invoke<null>("update_subscription_cost", { id, costMonthly }),
  addCustomSubscription: (name: string, category: string, costMonthly: number, billingUrl: string) =>
    invoke<unknown>("add_custom_subscription", { name, category, costMonthly, billingUrl }),
  deleteCustomSubscription: (id: number) => invoke<null>("delete_custom_subscription", { id }),

  /** The CSV text of the last 30 days. */
  exportHistoryCsv: () => invoke<string>("export_history_csv", { days: 30 }),

  getSettings: () => invoke<AppSettings>("get_settings"),
  /** Only the keys being changed. */
  saveSettings: (settings: Partial<AppSettings>) => invoke<null>("save_settings", { settings }),
};

export type CommandApi = typeof commandApi;
