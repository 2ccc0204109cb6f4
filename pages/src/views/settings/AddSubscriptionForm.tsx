// The closed "+ Add custom subscription" button, or the open add form. The fields
// live in the tab so that Cancel keeps them. In the form, Enter in a text field
// adds (when Add is enabled) and Escape closes it as Cancel does. A cost that
// cannot be added is named under the fields and keeps Add disabled.
import { useEffect, useId, useRef, type RefObject } from "react";
import { SUBSCRIPTION_CATEGORIES, costProblem } from "../../lib/subscriptions";

export interface AddFields {
  name: string;
  cost: string;
  category: string;
  billingUrl: string;
}

const FIELD_STYLE = { background: "var(--bg-secondary)", borderColor: "var(--border-color)", color: "var(--text-primary)" };
const FIELD_CLASS = "rounded-md border px-2 py-1 text-sm";

export function AddSubscriptionForm({
  open,
  openButton,
  fields,
  onOpen,
  onChange,
  onCancel,
  onAdd,
}: {
  open: boolean;
  /** The "+ Add custom subscription" button, also where focus goes when the list empties. */
  openButton: RefObject<HTMLButtonElement>;
  fields: AddFields;
  onOpen: () => void;
  onChange: (fields: AddFields) => void;
  onCancel: () => void;
  onAdd: () => void;
}) {
  const nameInput = useRef<HTMLInputElement>(null);
  const problemId = useId();
  const wasOpen = useRef(open);
  useEffect(() => {
    // Focus follows the form: into its first field, and back to the button that
    // opened it once it closes.
    if (open) nameInput.current?.focus();
    else if (wasOpen.current) openButton.current?.focus();
    wasOpen.current = open;
  }, [open, openButton]);
  if (!open)
    return (
      <button
        ref={openButton}
        type="button"
        class="mt-3 w-full rounded-lg border border-dashed py-2 text-sm"
        style={{ borderColor: "var(--border-color)", color: "var(--text-secondary)" }}
        onClick={onOpen}
      >
        + Add custom subscription
      </button>
    );
  const set = (key: keyof AddFields) => (e: Event) =>
    onChange({ ...fields, [key]: (e.currentTarget as HTMLInputElement | HTMLSelectElement).value });
  const problem = costProblem(fields.cost);
  const ready = fields.name.trim() !== "" && fields.cost.trim() !== "" && problem === null;
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      onCancel();
    } else if (e.key === "Enter" && e.target instanceof HTMLInputElement && ready) {
      e.preventDefault();
      onAdd();
    }
  };
  return (
    <div
      role="group"
      aria-label="Add custom subscription"
      class="mt-3 flex flex-col gap-2 rounded-lg border p-3"
      style={{ background: "var(--bg-card)", borderColor: "var(--border-color)" }}
      onKeyDown={onKeyDown}
    >
      <div class="flex gap-2">
        <input
          ref={nameInput}
          class={`${FIELD_CLASS} min-w-0 flex-1`}
          style={FIELD_STYLE}
          placeholder="Service name (e.g. Notion)"
          value={fields.name}
          onInput={set("name")}
        />
        <input
          type="number"
          step="any"
          class={`${FIELD_CLASS} w-24 text-right`}
          style={FIELD_STYLE}
          placeholder="$/mo"
          aria-label="Monthly cost in US dollars"
          aria-invalid={problem !== null || undefined}
          aria-describedby={problem ? problemId : undefined}
          value={fields.cost}
          onInput={set("cost")}
        />
        <select class={FIELD_CLASS} style={FIELD_STYLE} aria-label="Category" value={fields.category} onChange={set("category")}>
          {SUBSCRIPTION_CATEGORIES.map((c) => (
            <option key={c} value={c}>
              {c}
            </option>
          ))}
        </select>
      </div>
      {problem && (
        <div id={problemId} role="alert" class="text-xs" style={{ color: "var(--red)" }} data-cost-problem>
          {problem}
        </div>
      )}
      <input
        class={FIELD_CLASS}
        style={FIELD_STYLE}
        placeholder="Billing URL (optional)"
        value={fields.billingUrl}
        onInput={set("billingUrl")}
      />
      <div class="flex justify-end gap-2">
        <button
          type="button"
          class="rounded-md border px-3 py-1 text-sm"
          style={{ borderColor: "var(--border-color)", color: "var(--text-secondary)" }}
          onClick={onCancel}
        >
          Cancel
        </button>
        <button
          type="button"
          class="rounded-md px-3 py-1 text-sm text-white disabled:opacity-50"
          style={{ background: "var(--accent-fill)" }}
          disabled={!ready}
          onClick={onAdd}
        >
          Add
        </button>
      </div>
    </div>
  );
}
