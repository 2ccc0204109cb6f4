// One fixed-cost subscription: switch, name, category chip, cost, billing link and,
// for entries the user added, delete.
import type { CustomSubscription } from "../../ipc/records";
import { openInBrowser } from "../../ipc/shell";
import { canDeleteSubscription } from "../../lib/subscriptions";
import { ToggleSwitch } from "../../components/ToggleSwitch";
import { CostEditor } from "./CostEditor";
import { langOf } from "../../lib/lang";

/** Selects a row's delete button. */
export const DELETE_CONTROL = "[data-delete]";
// The icon buttons, named in words (their glyphs read as nothing useful).
const OPEN_BILLING_LABEL = "Open billing page";
const DELETE_LABEL = "Delete";

/** A glyph button named in words: the glyph is not read. */
function IconButton({
  label,
  glyph,
  color,
  onClick,
  deleteControl = false,
}: {
  label: string;
  glyph: string;
  color: string;
  onClick: () => void;
  deleteControl?: boolean;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      class="text-sm"
      style={{ color }}
      onClick={onClick}
      data-delete={deleteControl || undefined}
    >
      <span aria-hidden="true">{glyph}</span>
    </button>
  );
}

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
      <span
        class="min-w-0 flex-1 truncate text-sm"
        title={sub.name}
        lang={langOf(sub.name)}
        style={{ color: sub.enabled ? "var(--text-primary)" : "var(--text-muted)" }}
      >
        {sub.name}
      </span>
      <span class="rounded px-1.5 py-0.5 text-[10px]" style={{ background: "var(--bg-secondary)", color: "var(--text-secondary)" }}>
        {sub.category}
      </span>
      <CostEditor cost={sub.cost_monthly} currency={sub.currency} onSave={onCost} />
      {sub.billing_url && (
        <IconButton
          label={OPEN_BILLING_LABEL}
          glyph="↗"
          color="var(--accent)"
          onClick={() => void openInBrowser(sub.billing_url).catch(() => {})}
        />
      )}
      {canDeleteSubscription(sub) && <IconButton label={DELETE_LABEL} glyph="✕" color="var(--red)" onClick={onDelete} deleteControl />}
    </li>
  );
}
