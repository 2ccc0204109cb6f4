// A small button in the accent colour with white text.
import type { ComponentChildren } from "preact";

export function AccentButton({ onClick, disabled, children }: { onClick: () => void; disabled?: boolean; children: ComponentChildren }) {
  return (
    <button
      type="button"
      class="shrink-0 cursor-pointer whitespace-nowrap rounded-md px-3 py-1.5 text-xs font-medium disabled:cursor-default disabled:opacity-60"
      style={{ background: "var(--accent-fill)", color: "#fff", border: "none" }}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
}
