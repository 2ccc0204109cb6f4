// An on/off pill: indigo when on, grey when off (the theme's grey for graphics,
// darker in the dark theme), each 3:1 against the row and the white knob.
import { langOf } from "../lib/lang";

export function ToggleSwitch({
  checked,
  onChange,
  label,
}: {
  checked: boolean;
  onChange: (next: boolean) => void;
  label?: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      lang={langOf(label)}
      onClick={() => onChange(!checked)}
      class="relative inline-flex h-5 w-9 shrink-0 items-center rounded-full transition-colors"
      style={{ background: checked ? "var(--switch-on)" : "var(--graphic-grey)" }}
    >
      <span
        class={`absolute top-0.5 h-4 w-4 rounded-full bg-white shadow transition-all ${checked ? "left-[18px]" : "left-0.5"}`}
      />
    </button>
  );
}
