// One Cursor usage bucket: its tokens and, when known, the share of the plan used.
import { formatPercent, formatTokenCount } from "../lib/format";
import { MeterBar } from "./MeterBar";
import { langOf } from "../lib/lang";

export function CursorUsageRow({ label, tokens, percent }: { label: string; tokens: number | null; percent: number | null }) {
  const count = tokens === null ? "—" : formatTokenCount(tokens);
  return (
    <div data-row={label} class="py-1 text-xs">
      <div class="mb-1 flex items-baseline justify-between gap-2">
        <span lang={langOf(label)} style={{ color: "var(--text-secondary)" }}>{label}</span>
        <span class="tabular-nums" lang={langOf(count)}>
          {count}
          {percent !== null && <span class="ml-1.5 font-semibold">{formatPercent(percent)}</span>}
        </span>
      </div>
      {percent !== null && <MeterBar percent={percent} height={6} />}
    </div>
  );
}
