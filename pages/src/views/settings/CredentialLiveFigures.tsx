// A connected provider's figures inside its credential row: the month's cost,
// plain meters for providers without a panel of their own, the record's error,
// the time of the last fetch, then the provider's own panel.
import type { ProviderData } from "../../ipc/records";
import { PANEL_IDS, meterRows, monthCostText, rowErrorText } from "../../lib/credentialRow";
import { staleFiguresNote } from "../../lib/card";
import { formatTimeOfDay } from "../../lib/time";
import { CHINESE, langOf } from "../../lib/lang";
import { QuotaMeter } from "../../components/QuotaMeter";
import { ProviderPanel } from "../../components/panels/ProviderPanel";

export function CredentialLiveFigures({ id, record }: { id: string; record: ProviderData }) {
  const cost = monthCostText(id, record);
  const meters = meterRows(id, record);
  const error = rowErrorText(record);
  const stale = staleFiguresNote(record);
  const fetchedAt = record.last_fetched_at && !record.error ? formatTimeOfDay(record.last_fetched_at) : "";
  // A record not fetched yet has nothing for the strip; no empty band is drawn.
  const stripEmpty = cost === null && meters.rows.length === 0 && !meters.noQuotaData && error === null && !fetchedAt;
  return (
    <div data-testid="live-figures">
      {!stripEmpty && (
        <div class="flex flex-wrap items-center gap-x-3 gap-y-1.5 border-b px-3 py-2 text-xs" style={{ background: "var(--bg-secondary)", borderColor: "var(--border-color)" }}>
          {cost !== null && (
            <span>
              <span lang={CHINESE} style={{ color: "var(--text-muted)" }}>
                本月{" "}
              </span>
              <span class="font-semibold tabular-nums">{cost}</span>
            </span>
          )}
          {meters.rows.map((q) => (
            <div key={q.quota_type} class="w-full">
              <QuotaMeter type={q.quota_type} used={q.used} limit={q.limit_val} resetsAt={q.resets_at} />
            </div>
          ))}
          {meters.noQuotaData && (
            <span lang={CHINESE} style={{ color: "var(--text-muted)" }}>
              暂无额度数据
            </span>
          )}
          {error !== null && (
            <span class="w-full break-words" style={{ color: "var(--red)" }} data-row-error>
              <span aria-hidden="true">⚠ </span>
              <span lang={langOf(error)}>{error}</span>
              {stale && (
                <span class="ml-1" lang={langOf(stale)}>
                  · {stale}
                </span>
              )}
            </span>
          )}
          {fetchedAt && (
            <span class="ml-auto" style={{ color: "var(--text-muted)" }}>
              {fetchedAt}
            </span>
          )}
        </div>
      )}
      {PANEL_IDS.includes(id) && (
        <div class="border-b px-3 py-2" style={{ background: "var(--bg-secondary)", borderColor: "var(--border-color)" }}>
          <ProviderPanel record={record} />
        </div>
      )}
    </div>
  );
}
