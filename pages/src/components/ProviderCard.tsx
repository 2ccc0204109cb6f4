// One provider or fixed-cost subscription: header, summary, state, panel or
// generic meters, history and billing link.
import { memo } from "react";
import { useRefreshProvider } from "../hooks/data";
import type { ProviderData } from "../ipc/records";
import {
  PANEL_PROVIDERS,
  cardHasBillingLink,
  cardSummary,
  hasCardError,
  isWaitingForData,
  showHistoryChart,
  staleFiguresNote,
} from "../lib/card";
import { isCustom, isNotConfigured } from "../lib/providers";
import { genericRows } from "../lib/quotas";
import { formatTimeOfDay } from "../lib/time";
import { AdminKeyNotice } from "./AdminKeyNotice";
import { BillingLinkButton } from "./BillingLinkButton";
import { HistoryChart } from "./HistoryChart";
import { ProviderIcon } from "./ProviderIcon";
import { QuotaMeter } from "./QuotaMeter";
import { RefreshButton } from "./RefreshButton";
import { SummaryStat } from "./SummaryStat";
import { ProviderPanel } from "./panels/ProviderPanel";
import { CHINESE, langOf } from "../lib/lang";

export const NOT_CONFIGURED_TEXT = "未配置凭证";
export const WAITING_TEXT = "已连接，等待拉取数据…";
const ERROR_TINT = "rgba(239,68,68,0.1)";

function ProviderCardView({ record }: { record: ProviderData }) {
  const id = record.provider_id;
  const custom = isCustom(id);
  const notConfigured = isNotConfigured(record);
  const hasError = hasCardError(record);
  const { refresh, refreshing } = useRefreshProvider(id);
  const summary = cardSummary(record);
  // A typed-in cost is never fetched, so its card says nothing of updates.
  const updated = custom ? "" : formatTimeOfDay(record.last_fetched_at);
  const stale = staleFiguresNote(record);

  const borderColor = hasError ? "var(--red)" : refreshing ? "var(--accent)" : "var(--border-color)";
  // A card without a credential is set back by a dashed border and a faded mark,
  // a refreshing one shows its accent border and spinning button: neither fades
  // its text, which stays readable.
  return (
    <div
      data-provider-id={id}
      data-not-configured={notConfigured || undefined}
      class={`flex min-w-0 flex-col gap-2 rounded-lg border p-3 ${notConfigured ? "border-dashed" : ""}`}
      style={{ background: "var(--bg-card)", borderColor, transition: "border-color 0.2s" }}
    >
      <div class="flex items-center gap-2">
        <ProviderIcon id={id} size={22} faded={notConfigured} />
        <div class="min-w-0 flex-1">
          <div class="truncate text-sm font-semibold" title={record.display_name} lang={langOf(record.display_name)}>
            {record.display_name}
          </div>
          {updated && (
            <div class="text-[10px]" style={{ color: "var(--text-muted)" }} data-updated>
              Updated {updated}
            </div>
          )}
        </div>
        {!custom && <RefreshButton onClick={() => void refresh()} spinning={refreshing} title={`Refresh ${record.display_name}`} />}
      </div>
      {summary &&
        (summary.adminKey ? (
          <AdminKeyNotice providerId={id} label={summary.label} />
        ) : (
          <SummaryStat label={summary.label} value={summary.value} />
        ))}
      {notConfigured && (
        <div lang={CHINESE} class="text-xs" style={{ color: "var(--text-muted)" }}>
          {NOT_CONFIGURED_TEXT}
        </div>
      )}
      {hasError && (
        <div class="break-words rounded-md px-2.5 py-1.5 text-xs" style={{ color: "var(--red)", background: ERROR_TINT }} data-card-error>
          <div lang={langOf(record.error)}>{record.error}</div>
          {stale && (
            <div lang={langOf(stale)} class="mt-0.5" data-stale-figures>
              {stale}
            </div>
          )}
        </div>
      )}
      {PANEL_PROVIDERS.has(id) ? (
        <ProviderPanel record={record} />
      ) : (
        genericRows(record.quotas).map((r, i) => (
          <QuotaMeter key={`${r.quota_type}-${i}`} type={r.quota_type} used={r.used} limit={r.limit_val} resetsAt={r.resets_at} />
        ))
      )}
      {showHistoryChart(record) && <HistoryChart history={record.history} height={32} currency={record.billing?.currency} />}
      {isWaitingForData(record) && (
        <div lang={CHINESE} class="text-xs" style={{ color: "var(--text-muted)" }}>
          {WAITING_TEXT}
        </div>
      )}
      {cardHasBillingLink(record) && (
        <div>
          <BillingLinkButton providerId={id} displayName={record.display_name} billingUrl={record.billing_url} rows={record.quotas} />
        </div>
      )}
    </div>
  );
}

/** Renders again only when its record changes. */
export const ProviderCard = memo(ProviderCardView);
