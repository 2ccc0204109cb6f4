// A small button in the accent colour with white text. While `inactive` it stays
// focusable (aria-disabled) and ignores clicks.
import { forwardRef } from "react";
import { inactiveWhile } from "../lib/inactive";
import { langOf } from "../lib/lang";

interface Props {
  onClick: () => void;
  inactive?: boolean;
  children: string;
}

export const AccentButton = forwardRef<HTMLButtonElement, Props>(function AccentButton({ onClick, inactive = false, children }, ref) {
  return (
    <button
      ref={ref}
      type="button"
      lang={langOf(children)}
      class="shrink-0 cursor-pointer whitespace-nowrap rounded-md px-3 py-1.5 text-xs font-medium aria-disabled:cursor-default aria-disabled:opacity-60"
      style={{ background: "var(--accent-fill)", color: "#fff", border: "none" }}
      {...inactiveWhile(inactive, onClick)}
    >
      {children}
    </button>
  );
});
