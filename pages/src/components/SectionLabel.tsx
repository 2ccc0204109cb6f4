// A small upper-case heading in the muted text colour.
import { langOf } from "../lib/lang";

export function SectionLabel({ children }: { children: string }) {
  return (
    <div lang={langOf(children)} class="mb-1.5 text-[10px] font-semibold uppercase tracking-wide" style={{ color: "var(--text-muted)" }}>
      {children}
    </div>
  );
}
