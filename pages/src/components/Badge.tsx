// A small pill: text in a theme colour on a fixed translucent tint.
import { langOf } from "../lib/lang";

export const GREEN_TINT = "rgba(16,185,129,0.15)";
export const LOW_BALANCE_TINT = "rgba(239,68,68,0.12)";

export function Badge({ text, color, background }: { text: string; color: string; background: string }) {
  return (
    <span lang={langOf(text)} class="inline-block shrink-0 rounded px-1.5 py-0.5 text-[10px] font-medium" style={{ color, background }}>
      {text}
    </span>
  );
}
