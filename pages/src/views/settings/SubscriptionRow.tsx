// One fixed-cost subscription: switch, name, category chip, cost, billing link and,
// for entries the user added, delete.
import type { CustomSubscription } from "../../ipc/records";
import { openInBrowser } from "../../ipc/shell";
import { canDeleteSubscription } from "../../lib/subscriptions";
import { ToggleSwitch } from "../../components/ToggleSwitch";
import { CostEditor } from "./CostEditor";

/** Selects a row's delete button. */
export const DELETE_CONTROL = "[data-delete]";

export function SubscriptionRow({
  sub,
  onToggle,
  onCost,
  onDelete,
}: {
  sub: CustomSubscription;
  onToggle: () => void;
  onCost: (cost: number) => void;
  onDelete: () => void;
}) {
  return (
    <li
      data-subscription-id={sub.id}
      class="flex items-center gap-3 border-b px-3 py-2 last:border-b-0"
      style={{ background: "var(--bg-card)", borderColor: "var(--border-color)" }}
    >
      <ToggleSwitch checked={sub.enabled} onChange={onToggle} label={sub.name} />
      <span class="min-w-0 flex-1 truncate text-sm" title={sub.name} style={{ color: sub.enabled ? "var(--text-primary)" : "var(--text-muted)" }}>
        {sub.name}
      </span>
      <span class="rounded px-1.5 py-0.5 text-[10px]" style={{ background: "var(--bg-secondary)", color: "var(--text-secondary)" }}>
        {sub.category}
      </span>
      <CostEditor cost={sub.cost_monthly} currency={sub.currency} onSave={onCost} />
      {sub.billing_url && (
        <button
          type="button"
          title="Open billing page"
          class="text-sm"
          style={{ color: "var(--accent)" }}
          onClick={() => void openInBrowser(sub.billing_url).catch(() => {})}
        >
          ↗
        </button>
      )}
      {canDeleteSubscription(sub) && (
        <button type="button" title="Delete" class="text-sm" style={{ color: "var(--red)" }} onClick={onDelete} data-delete>
          ✕
        </button>
      )}
    </li>
  );
}
