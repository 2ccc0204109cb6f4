// What a panel says when its provider gave none of the figures it shows.
import { langOf } from "../../lib/lang";

export function EmptyPanelText({ children }: { children: string }) {
  return (
    <div lang={langOf(children)} class="rounded-md px-2.5 py-2 text-xs" style={{ background: "var(--bg-secondary)", color: "var(--text-muted)" }}>
      {children}
    </div>
  );
}
