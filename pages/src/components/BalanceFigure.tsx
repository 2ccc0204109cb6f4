// A label over a large bold value.
import { langOf } from "../lib/lang";

export function BalanceFigure({ label, value }: { label: string; value: string }) {
  return (
    <div class="min-w-0">
      <div class="text-[11px]" lang={langOf(label)} style={{ color: "var(--text-muted)" }}>
        {label}
      </div>
      <div lang={langOf(value)} class="truncate text-lg font-bold tabular-nums">{value}</div>
    </div>
  );
}
