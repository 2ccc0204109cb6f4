// One plan window: the share used, its bar and when it resets.
import { formatPercent, formatResetTime } from "../lib/format";
import { MeterBar } from "./MeterBar";
import { langOf } from "../lib/lang";

interface Props {
  label: string;
  percent: number | null;
  resetsAt: string | null;
}

export function UsageWindowRow({ label, percent, resetsAt }: Props) {
  const reset = formatResetTime(resetsAt);
  return (
    <div data-row={label} class="border-b py-1.5 text-xs last:border-b-0" style={{ borderColor: "var(--border-color)" }}>
      <div class="mb-1 flex items-baseline justify-between gap-2">
        <span lang={langOf(label)} style={{ color: "var(--text-secondary)" }}>{label}</span>
        <span class="font-semibold tabular-nums">{percent === null ? "—" : formatPercent(percent)}</span>
      </div>
      {percent !== null && <MeterBar percent={percent} height={6} />}
      {reset && (
        <div lang={langOf(reset)} class="mt-0.5 text-[10px]" style={{ color: "var(--text-muted)" }}>
          {reset}
        </div>
      )}
    </div>
  );
}
