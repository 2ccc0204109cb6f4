// A small label followed by its value; a warning value is red.
import { langOf } from "../lib/lang";

export function BalanceDetail({ label, value, warning = false }: { label: string; value: string; warning?: boolean }) {
  return (
    <span class="text-xs" lang={langOf(label)}>
      <span style={{ color: "var(--text-muted)" }}>{label} </span>
      <span class="tabular-nums" style={{ color: warning ? "var(--red)" : "var(--text-secondary)" }}>
        {value}
      </span>
    </span>
  );
}
