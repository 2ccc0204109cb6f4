// A small upper-case label over a bold value.
import { langOf } from "../lib/lang";

export function StatCell({ label, value }: { label: string; value: string }) {
  return (
    <div class="min-w-0">
      <div lang={langOf(label)} class="text-[10px] font-medium uppercase tracking-wide" style={{ color: "var(--text-muted)" }}>
        {label}
      </div>
      <div lang={langOf(value)} class="truncate text-sm font-bold tabular-nums">{value}</div>
    </div>
  );
}
