// Fixed-cost subscriptions: the active monthly total, one row per entry and the add form.
import { useRef, useState } from "react";
import { useRemovalFocus } from "../../hooks/useRemovalFocus";
import { commandApi } from "../../ipc/commands";
import type { CustomSubscription } from "../../ipc/records";
import { formatMoney } from "../../lib/format";
import { DEFAULT_CATEGORY, activeMonthlyTotals, newSubscription } from "../../lib/subscriptions";
import { AddSubscriptionForm, type AddFields } from "./AddSubscriptionForm";
import { DELETE_CONTROL, SubscriptionRow } from "./SubscriptionRow";
import { useListTab } from "./useListTab";

const EMPTY_FIELDS: AddFields = { name: "", cost: "", category: DEFAULT_CATEGORY, billingUrl: "" };

export function FixedCostsTab() {
  const { list, loading, change } = useListTab<CustomSubscription>(commandApi.getCustomSubscriptions);
  const [formOpen, setFormOpen] = useState(false);
  const [fields, setFields] = useState<AddFields>(EMPTY_FIELDS);
  const addButton = useRef<HTMLButtonElement>(null);
  const rows = useRemovalFocus<HTMLUListElement>(list, addButton);

  const add = () => {
    const entry = newSubscription(fields.name, fields.cost, fields.category, fields.billingUrl);
    if (!entry) return;
    void change(async () => {
      await commandApi.addCustomSubscription(entry.name, entry.category, entry.costMonthly, entry.billingUrl);
      setFields((f) => ({ ...EMPTY_FIELDS, category: f.category }));
      setFormOpen(false);
    });
  };

  if (loading) return <div class="h-20 animate-pulse rounded-lg" style={{ background: "var(--bg-secondary)" }} />;
  const totals = activeMonthlyTotals(list);
  return (
    <div>
      <div class="mb-3 flex items-center justify-between gap-3 text-xs" style={{ color: "var(--text-muted)" }}>
        <span>Fixed-cost SaaS tools tracked as monthly spend. Toggle to include in your total.</span>
        {totals.length > 0 && (
          <span class="shrink-0 font-semibold" style={{ color: "var(--accent)" }} data-testid="active-total">
            {totals.map((t) => `${formatMoney(t.total, t.currency)}/mo`).join(" · ")} active
          </span>
        )}
      </div>
      <ul ref={rows.list} class="m-0 list-none overflow-hidden rounded-lg border p-0" style={{ borderColor: "var(--border-color)" }}>
        {list.map((sub, i) => (
          <SubscriptionRow
            key={sub.id}
            sub={sub}
            onToggle={() => void change(() => commandApi.toggleCustomSubscription(sub.id, !sub.enabled))}
            onCost={(cost) => void change(() => commandApi.updateSubscriptionCost(sub.id, cost))}
            onDelete={() => {
              rows.removing(i, DELETE_CONTROL);
              void change(() => commandApi.deleteCustomSubscription(sub.id));
            }}
          />
        ))}
      </ul>
      <AddSubscriptionForm
        open={formOpen}
        openButton={addButton}
        fields={fields}
        onOpen={() => setFormOpen(true)}
        onChange={setFields}
        onCancel={() => setFormOpen(false)}
        onAdd={add}
      />
    </div>
  );
}
