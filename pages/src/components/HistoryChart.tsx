// The daily cost history as bars: no axes or grid, the newest bar in the accent
// colour, the older ones in the grey that stands 3:1 on a card; pointing at a bar
// shows its date and amount. The native side buckets the history by UTC day, so
// the dates say "UTC": they are not local days like every other date the pages
// show.
import { useState } from "react";
import type { HistoryPoint } from "../ipc/records";
import { formatChartDate, formatMoney } from "../lib/format";

export const CHART_DAY_ZONE = "UTC";

interface Props {
  history?: readonly HistoryPoint[] | null;
  height?: number;
  /** The points' currency: a history holds the amounts of the provider's billing currency. */
  currency?: string;
}

export function HistoryChart({ history, height = 32, currency = "USD" }: Props) {
  const [pointed, setPointed] = useState<number | null>(null);
  if (!history || history.length === 0) {
    return (
      <div
        class="flex items-center justify-center rounded text-[11px]"
        style={{ height, background: "var(--bg-secondary)", color: "var(--text-muted)" }}
      >
        no data
      </div>
    );
  }
  const cost = (p: HistoryPoint) => (typeof p.cost_usd === "number" && p.cost_usd > 0 ? p.cost_usd : 0);
  const max = Math.max(...history.map(cost));
  const last = history.length - 1;
  const tip = pointed === null ? null : history[pointed];
  return (
    <div class="relative" style={{ height }} data-history-chart onMouseLeave={() => setPointed(null)}>
      <div class="flex h-full items-end gap-px">
        {history.map((p, i) => (
          <div
            key={p.date}
            class="flex h-full min-w-0 flex-1 items-end"
            onMouseEnter={() => setPointed(i)}
            data-bar={p.date}
          >
            <div
              class="w-full"
              style={{
                height: max > 0 ? `${(cost(p) / max) * 100}%` : 0,
                borderRadius: "2px 2px 0 0",
                background: i === last ? "var(--accent)" : "var(--graphic-grey)",
              }}
            />
          </div>
        ))}
      </div>
      {tip && (
        <div
          role="tooltip"
          class="pointer-events-none absolute bottom-full z-10 mb-1 whitespace-nowrap rounded border px-1.5 py-0.5 text-[10px] shadow-sm"
          style={{
            background: "var(--bg-card)",
            borderColor: "var(--border-color)",
            left: `${((pointed! + 0.5) / history.length) * 100}%`,
            transform: `translateX(-${((pointed! + 0.5) / history.length) * 100}%)`,
          }}
        >
          {formatChartDate(tip.date)} {CHART_DAY_ZONE} · {formatMoney(typeof tip.cost_usd === "number" ? tip.cost_usd : 0, currency)}
        </div>
      )}
    </div>
  );
}
