// Anthropic: the month's cost as the organisation is billed (an Admin key), or the
// note that it needs one, and the two rate-limit meters (an ordinary key).
import type { BillingSnapshot, QuotaSnapshot } from "../../ipc/records";
import { formatMoney } from "../../lib/format";
import { findRow, needsAdminKey } from "../../lib/quotas";
import { AdminKeyNotice } from "../AdminKeyNotice";
import { Note } from "../Note";
import { PanelBlock } from "../PanelBlock";
import { QuotaMeter } from "../QuotaMeter";
import { EmptyPanelText } from "./EmptyPanelText";
import { CHINESE } from "../../lib/lang";

const RATE_ROWS = ["requests_per_min", "tokens_per_min"];
const MONTH_LABEL = "本月用量";

export function AnthropicPanel({ billing, rows }: { billing: BillingSnapshot | null; rows: readonly QuotaSnapshot[] }) {
  const rates = RATE_ROWS.map((t) => findRow(rows, t)).filter((r): r is QuotaSnapshot => !!r);
  // An ordinary key cannot read the cost: an older figure is not shown as current.
  const adminKeyNeeded = needsAdminKey(rows);
  if (!billing && rates.length === 0 && !adminKeyNeeded) return <EmptyPanelText>暂无 Anthropic 用量数据</EmptyPanelText>;
  return (
    <div class="flex flex-col gap-2">
      {adminKeyNeeded ? (
        <AdminKeyNotice providerId="anthropic" label={MONTH_LABEL} />
      ) : (
        billing && (
          <PanelBlock>
            <div lang={CHINESE} class="text-[11px]" style={{ color: "var(--text-muted)" }}>
              {MONTH_LABEL}
            </div>
            <div class="text-lg font-bold tabular-nums">
              {typeof billing.cost_usd === "number" ? formatMoney(billing.cost_usd, billing.currency) : "—"}
            </div>
            <Note>来自 Admin API 的组织成本报告（cost report），与账单一致。</Note>
          </PanelBlock>
        )
      )}
      {rates.map((r) => (
        <QuotaMeter key={r.quota_type} type={r.quota_type} used={r.used} limit={r.limit_val} resetsAt={r.resets_at} />
      ))}
      <Note>预付费账户余额无公开 API；请在控制台查看 credit balance。</Note>
    </div>
  );
}
