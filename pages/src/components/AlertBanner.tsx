// The newest active alert above the popup's content, with how many more wait.
// Dismissing the last one hands focus to `focusAfter`, the control below the banner.
import type { RefObject } from "react";
import { useActiveAlerts, useDismissAlert } from "../hooks/data";
import { useFocusOnLeave } from "../hooks/useFocusOnLeave";
import type { AlertEvent } from "../ipc/records";
import { langOf } from "../lib/lang";

const ALERT_TINT = "rgba(239,68,68,0.08)";
const ALERT_BORDER = "rgba(239,68,68,0.3)";

/** "+1 more alert", "+2 more alerts"; nothing for a single alert. */
export function moreAlertsText(count: number): string {
  if (count <= 1) return "";
  return `+${count - 1} more alert${count > 2 ? "s" : ""}`;
}

export function AlertBanner({ focusAfter }: { focusAfter: RefObject<HTMLElement> }) {
  const { data: alerts } = useActiveAlerts();
  if (alerts.length === 0) return null;
  return <Banner alerts={alerts} focusAfter={focusAfter} />;
}

function Banner({ alerts, focusAfter }: { alerts: readonly AlertEvent[]; focusAfter: RefObject<HTMLElement> }) {
  const dismiss = useDismissAlert();
  const root = useFocusOnLeave<HTMLDivElement>(focusAfter);
  const first = alerts[0];
  const more = moreAlertsText(alerts.length);
  return (
    <div
      ref={root}
      role="alert"
      class="flex items-start gap-2 rounded-lg border px-3 py-2 text-xs"
      style={{ background: ALERT_TINT, borderColor: ALERT_BORDER, color: "var(--red)" }}
      data-alert-banner
    >
      <span aria-hidden="true">⚠️</span>
      <div class="min-w-0 flex-1">
        <div class="break-words" lang={langOf(first.message)} data-alert-message>
          {first.message}
        </div>
        {more && (
          <div class="mt-0.5" data-alert-more>
            {more}
          </div>
        )}
      </div>
      <button
        type="button"
        title="Dismiss"
        aria-label="Dismiss alert"
        class="shrink-0 cursor-pointer px-1 leading-none hover:opacity-70"
        style={{ color: "var(--red)", background: "none", border: "none" }}
        onClick={() => void dismiss(first.id).catch(() => {})}
      >
        <span aria-hidden="true">✕</span>
      </button>
    </div>
  );
}
