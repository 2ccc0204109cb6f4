// The dashboard's alerts tab: every active alert with its time and a dismiss
// button. A dismissed alert hands focus to the next one's button (the previous
// one's for the last), and to `emptyFocus` when none is left.
import type { RefObject } from "react";
import { useRemovalFocus } from "../hooks/useRemovalFocus";
import type { AlertEvent } from "../ipc/records";
import { formatDateTime } from "../lib/time";
import { langOf } from "../lib/lang";

const ALERT_BORDER = "rgba(239,68,68,0.3)";
const DISMISS_CONTROL = "[data-dismiss]";

interface Props {
  alerts: readonly AlertEvent[];
  onDismiss: (id: number) => void;
  emptyFocus: RefObject<HTMLElement>;
}

export function AlertList({ alerts, onDismiss, emptyFocus }: Props) {
  const rows = useRemovalFocus<HTMLDivElement>(alerts, emptyFocus);
  if (alerts.length === 0) {
    return (
      <div class="flex flex-col items-center justify-center gap-2 py-16 text-sm" style={{ color: "var(--text-muted)" }}>
        <div class="text-2xl" aria-hidden="true">
          ✅
        </div>
        <div>No active alerts</div>
      </div>
    );
  }
  return (
    <div ref={rows.list} class="flex flex-col gap-2">
      {alerts.map((a, i) => (
        <div
          key={a.id}
          class="flex items-start gap-3 rounded-lg border px-4 py-3"
          style={{ background: "var(--bg-card)", borderColor: ALERT_BORDER }}
          data-alert-id={a.id}
        >
          <span aria-hidden="true">⚠️</span>
          <div class="min-w-0 flex-1">
            <div class="break-words text-sm" lang={langOf(a.message)}>
              {a.message}
            </div>
            <div class="mt-0.5 text-xs" style={{ color: "var(--text-muted)" }}>
              {formatDateTime(a.fired_at)}
            </div>
          </div>
          <button
            type="button"
            class="shrink-0 cursor-pointer text-xs hover:underline"
            style={{ color: "var(--accent)", background: "none", border: "none" }}
            onClick={() => {
              rows.removing(i, DISMISS_CONTROL);
              onDismiss(a.id);
            }}
            data-dismiss
          >
            Dismiss
          </button>
        </div>
      ))}
    </div>
  );
}
