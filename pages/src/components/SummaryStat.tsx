// A small upper-case label beside a bold value, on the secondary background.
import { langOf } from "../lib/lang";

export function SummaryStat({ label, value }: { label: string; value: string }) {
  return (
    <div class="flex items-baseline justify-between gap-2 rounded-md px-2.5 py-1.5" style={{ background: "var(--bg-secondary)" }}>
      <span lang={langOf(label)} class="text-[10px] font-medium uppercase tracking-wide" style={{ color: "var(--text-muted)" }}>
        {label}
      </span>
      <span lang={langOf(value)} class="text-sm font-bold tabular-nums">{value}</span>
    </div>
  );
}
