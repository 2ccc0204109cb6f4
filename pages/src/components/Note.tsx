// A small explanatory line in the muted text colour.
import { langOf } from "../lib/lang";

export function Note({ children }: { children: string }) {
  return (
    <p lang={langOf(children)} class="m-0 mt-1.5 text-[11px] leading-snug" style={{ color: "var(--text-muted)" }}>
      {children}
    </p>
  );
}
