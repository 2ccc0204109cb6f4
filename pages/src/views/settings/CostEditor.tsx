// A monthly cost shown in its own currency ("$12.00/mo", "¥199.00/mo"); a click
// edits it in place. A text that is no number, or a negative one, is dropped.
import { formatMoney, roundHalfAway } from "../../lib/format";
import { parseDecimal } from "../../lib/numbers";
import { InlineNumberField } from "./InlineNumberField";
import { useInPlaceEdit } from "./useInPlaceEdit";

export function CostEditor({ cost, currency, onSave }: { cost: number | null; currency: string; onSave: (cost: number) => void }) {
  const { editing, button, start, finish } = useInPlaceEdit();
  // The field holds the plain number, without symbol or separators.
  const shown = roundHalfAway(cost ?? 0, 2).toFixed(2);
  if (editing)
    return (
      <InlineNumberField
        initial={shown}
        label="Monthly cost"
        class="w-20 text-right"
        onCommit={(text, byKeyboard) => {
          const value = parseDecimal(text);
          finish(byKeyboard);
          if (value !== null && value >= 0) onSave(value);
        }}
        onCancel={() => finish(true)}
      />
    );
  return (
    <button
      ref={button}
      type="button"
      class="font-mono text-xs tabular-nums underline decoration-dotted underline-offset-2"
      style={{ color: "var(--text-primary)" }}
      onClick={start}
    >
      {formatMoney(cost ?? 0, currency)}/mo
    </button>
  );
}
