// A rule's threshold as an accent figure; a click edits it in place. Any number,
// negative ones included, is saved; a blank or other text is dropped.
import { useState } from "react";
import type { AlertRule } from "../../ipc/records";
import { parseDecimal } from "../../lib/numbers";
import { InlineNumberField } from "./InlineNumberField";

export function ThresholdEditor({ rule, onUpdate }: { rule: AlertRule; onUpdate: (threshold: number) => void }) {
  const [editing, setEditing] = useState(false);
  const shown = String(rule.threshold ?? "");
  if (editing)
    return (
      <InlineNumberField
        initial={shown}
        label="Threshold"
        class="mx-1 w-16 text-center"
        onCommit={(text) => {
          const value = parseDecimal(text);
          setEditing(false);
          if (value !== null) onUpdate(value);
        }}
        onCancel={() => setEditing(false)}
      />
    );
  return (
    <button
      type="button"
      class="ml-1 font-semibold underline decoration-dotted underline-offset-2"
      style={{ color: "var(--accent)" }}
      onClick={() => setEditing(true)}
    >
      {shown}
    </button>
  );
}
