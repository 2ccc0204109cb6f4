// A label over a large bold value.
export function BalanceFigure({ label, value }: { label: string; value: string }) {
  return (
    <div class="min-w-0">
      <div class="text-[11px]" style={{ color: "var(--text-muted)" }}>
        {label}
      </div>
      <div class="truncate text-lg font-bold tabular-nums">{value}</div>
    </div>
  );
}
