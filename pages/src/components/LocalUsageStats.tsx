// The token and cost totals read from a coding tool's local logs over the look-back window.
import type { QuotaSnapshot } from "../ipc/records";
import { formatMoney, formatTokensCn } from "../lib/format";
import { lookbackStats, lookbackUnpriced, unpricedNote } from "../lib/quotas";
import { Note } from "./Note";
import { StatCell } from "./StatCell";
import { CHINESE, langOf } from "../lib/lang";

export const LOCAL_USAGE_NOTE_CLI = "来自本地日志统计，与套餐额度独立统计。";
export const LOCAL_USAGE_NOTE_OPENCODE = "来自本地日志统计。";
const NOTHING_IN_WINDOW = "该时间窗口内暂无记录";
interface Props {
  providerId: string;
  rows: readonly QuotaSnapshot[];
  showCost?: boolean;
  showZenCost?: boolean;
  note?: string;
  titlePrefix?: string;
  embedded?: boolean;
}

const positive = (n: number | undefined): n is number => typeof n === "number" && n > 0;

export function LocalUsageStats({ providerId, rows, showCost = true, showZenCost = false, note, titlePrefix, embedded = false }: Props) {
  const s = lookbackStats(providerId, rows);
  const title = titlePrefix ? `${titlePrefix} · 近 ${s.days} 天` : `近 ${s.days} 天用量`;
  const cells: { label: string; value: string }[] = [];
  if (positive(s.tokens)) cells.push({ label: "Tokens", value: formatTokensCn(s.tokens) });
  if (positive(s.inputTokens)) cells.push({ label: "Input", value: formatTokensCn(s.inputTokens) });
  if (positive(s.outputTokens)) cells.push({ label: "Output", value: formatTokensCn(s.outputTokens) });
  if (showCost && positive(s.costUsd)) cells.push({ label: "消费", value: formatMoney(s.costUsd) });
  if (showZenCost && positive(s.costZenUsd)) cells.push({ label: "Zen 消费", value: formatMoney(s.costZenUsd) });
  const anything = positive(s.tokens) || positive(s.costUsd) || positive(s.costZenUsd);
  const unpriced = showCost ? lookbackUnpriced(providerId, rows) : [];
  return (
    <div
      class={embedded ? "mt-2" : "mt-2 border-t pt-2"}
      style={embedded ? undefined : { borderColor: "var(--border-color)" }}
      data-local-usage={providerId}
    >
      <div lang={langOf(title)} class="mb-1 text-[11px] font-medium" style={{ color: "var(--text-secondary)" }}>
        {title}
      </div>
      {anything ? (
        <div class="grid grid-cols-3 gap-x-2 gap-y-1">
          {cells.map((c) => (
            <StatCell key={c.label} label={c.label} value={c.value} />
          ))}
        </div>
      ) : (
        <div lang={CHINESE} class="text-xs" style={{ color: "var(--text-muted)" }}>
          {NOTHING_IN_WINDOW}
        </div>
      )}
      {unpriced.length > 0 && <Note>{unpricedNote(unpriced)}</Note>}
      {note && <Note>{note}</Note>}
    </div>
  );
}
