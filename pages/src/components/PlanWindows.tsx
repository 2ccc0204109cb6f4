// The plan-window rows of a coding tool's subscription that its rows hold, in the given order.
import type { QuotaSnapshot } from "../ipc/records";
import { findRow } from "../lib/quotas";
import { UsageWindowRow } from "./UsageWindowRow";

export interface PlanWindow {
  type: string;
  label: string;
}

/** The windows that have a row, each with it. */
export function presentWindows(rows: readonly QuotaSnapshot[], windows: readonly PlanWindow[]) {
  return windows.flatMap((w) => {
    const row = findRow(rows, w.type);
    return row ? [{ ...w, row }] : [];
  });
}

export function PlanWindows({ rows, windows }: { rows: readonly QuotaSnapshot[]; windows: readonly PlanWindow[] }) {
  return (
    <div>
      {presentWindows(rows, windows).map(({ type, label, row }) => (
        <UsageWindowRow key={type} label={label} percent={typeof row.used === "number" ? row.used : null} resetsAt={row.resets_at} />
      ))}
    </div>
  );
}
