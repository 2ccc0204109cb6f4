// One generic quota row: a used-of-limit bar, a limit alone, or a bare count.
import { formatCompact, formatResetTime } from "../lib/format";
import { quotaLabel } from "../lib/quotas";
import { MeterBar } from "./MeterBar";
import { CHINESE, langOf } from "../lib/lang";

interface Props {
  type: string;
  used: number | null;
  limit: number | null;
  resetsAt: string | null;
}

function ResetLine({ text }: { text: string }) {
  return text ? (
    <div lang={langOf(text)} class="mt-0.5 text-[10px]" style={{ color: "var(--text-muted)" }}>
      {text}
    </div>
  ) : null;
}

export function QuotaMeter({ type, used, limit, resetsAt }: Props) {
  const label = quotaLabel(type);
  const reset = formatResetTime(resetsAt);
  const hasLimit = typeof limit === "number" && limit > 0;
  if (!hasLimit) {
    if (typeof used !== "number") return null;
    return (
      <div class="flex items-baseline justify-between gap-2 text-xs" data-row={type}>
        <span lang={langOf(label)} style={{ color: "var(--text-secondary)" }}>{label}</span>
        <span class="truncate tabular-nums" lang={langOf(reset)}>
          {formatCompact(used)} tokens{reset ? ` · ${reset}` : ""}
        </span>
      </div>
    );
  }
  const percent = typeof used === "number" ? (used / limit) * 100 : null;
  return (
    <div class="text-xs" data-row={type}>
      <div class="mb-1 flex items-baseline justify-between gap-2">
        <span lang={langOf(label)} style={{ color: "var(--text-secondary)" }}>{label}</span>
        <span class="tabular-nums" lang={CHINESE}>
          {typeof used === "number" ? `已用 ${formatCompact(used)} / ${formatCompact(limit)}` : `额度 ${formatCompact(limit)}`}
        </span>
      </div>
      <MeterBar percent={percent} height={8} />
      <ResetLine text={reset} />
    </div>
  );
}
