// The rounded box a panel's figures sit in, one surface level above its card.
import type { ComponentChildren } from "preact";

export function PanelBlock({ children }: { children: ComponentChildren }) {
  return (
    <div data-panel-block class="rounded-md px-2.5 py-2" style={{ background: "var(--bg-secondary)" }}>
      {children}
    </div>
  );
}
