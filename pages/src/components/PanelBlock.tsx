// The rounded box a panel's figures sit in: filled with the secondary background,
// or outlined where its own bars use that background.
import type { ComponentChildren } from "preact";

export function PanelBlock({ children, outlined = false }: { children: ComponentChildren; outlined?: boolean }) {
  return (
    <div
      class={outlined ? "rounded-md border px-2.5 py-2" : "rounded-md px-2.5 py-2"}
      style={outlined ? { borderColor: "var(--border-color)" } : { background: "var(--bg-secondary)" }}
    >
      {children}
    </div>
  );
}
