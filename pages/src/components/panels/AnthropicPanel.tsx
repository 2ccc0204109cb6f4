// Anthropic: the month's estimated cost and the two rate-limit meters.
import type { BillingSnapshot, QuotaSnapshot } from "../../ipc/records";
import { formatMoney } from "../../lib/format";
import { findRow } from "../../lib/quotas";
import { Note } from "../Note";
import { PanelBlock } from "../PanelBlock";
import { QuotaMeter } from "../QuotaMeter";
import { EmptyPanelText } from "./EmptyPanelText";

const RATE_ROWS = ["requests_per_min", "tokens_per_min"];

export function AnthropicPanel({ billing, rows }: { billing: BillingSnapshot | null; rows: readonly QuotaSnapshot[] }) {
  const rates = RATE_ROWS.map((t) => findRow(rows, t)).filter((r): r is QuotaSnapshot => !!r);
  if (!billing && rates.length === 0) return <EmptyPanelText>暂无 Anthropic 用量数据</EmptyPanelText>;
  return (
    <div class="flex flex-col gap-2">
      {billing && (
        <PanelBlock>
          <div class="text-[11px]" style={{ color: "var(--text-muted)" }}>
            本月估算用量
          </div>
          <div class="text-lg font-bold tabular-nums">
            {typeof billing.cost_usd === "number" ? formatMoney(billing.cost_usd, billing.currency) : "—"}
          </div>
          <Note>基于 Organizations Usage API + 模型单价估算，非账单精确值。</Note>
        </PanelBlock>
      )}
      {rates.map((r) => (
        <QuotaMeter key={r.quota_type} type={r.quota_type} used={r.used} limit={r.limit_val} resetsAt={r.resets_at} />
      ))}
      <Note>预付费账户余额无公开 API；请在控制台查看 credit balance。</Note>
    </div>
  );
}
