// A monthly cost shown as "$12.00/mo"; a click edits it in place. A text that is
// no number, or a negative one, is dropped.
import { useState } from "react";
import { parseDecimal } from "../../lib/numbers";
import { InlineNumberField } from "./InlineNumberField";

export function CostEditor({ cost, onSave }: { cost: number | null; onSave: (cost: number) => void }) {
  const [editing, setEditing] = useState(false);
  const shown = (cost ?? 0).toFixed(2);
  if (editing)
    return (
      <InlineNumberField
        initial={shown}
        label="Monthly cost"
        class="w-20 text-right"
        onCommit={(text) => {
          const value = parseDecimal(text);
          setEditing(false);
          if (value !== null && value >= 0) onSave(value);
        }}
        onCancel={() => setEditing(false)}
      />
    );
  return (
    <button
      type="button"
      class="font-mono text-xs tabular-nums underline decoration-dotted underline-offset-2"
      style={{ color: "var(--text-primary)" }}
      onClick={() => setEditing(true)}
    >
      ${shown}/mo
    </button>
  );
}
