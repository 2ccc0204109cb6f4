// A rule's threshold as an accent figure; a click edits it in place. Any number,
// negative ones included, is saved; a blank or other text is dropped.
import type { AlertRule } from "../../ipc/records";
import { parseDecimal } from "../../lib/numbers";
import { InlineNumberField } from "./InlineNumberField";
import { useInPlaceEdit } from "./useInPlaceEdit";

export function ThresholdEditor({ rule, onUpdate }: { rule: AlertRule; onUpdate: (threshold: number) => void }) {
  const { editing, button, start, finish } = useInPlaceEdit();
  const shown = String(rule.threshold ?? "");
  if (editing)
    return (
      <InlineNumberField
        initial={shown}
        label="Threshold"
        class="mx-1 w-16 text-center"
        onCommit={(text, byKeyboard) => {
          const value = parseDecimal(text);
          finish(byKeyboard);
          if (value !== null) onUpdate(value);
        }}
        onCancel={() => finish(true)}
      />
    );
  return (
    <button
      ref={button}
      type="button"
      class="ml-1 font-semibold underline decoration-dotted underline-offset-2"
      style={{ color: "var(--accent)" }}
      onClick={start}
    >
      {shown}
    </button>
  );
}
