// Focus for a list whose row leaves with the control that had focus: once the
// list has drawn without that row, focus moves to the same control of the row now
// in its place (of the new last row when it was the last), else to that row's
// first control, and with no row left to the fallback. Focus the user has put
// elsewhere meanwhile stays there; a removal that did not happen moves nothing.
import { useCallback, useLayoutEffect, useRef, type RefObject } from "react";

const FOCUSABLE = "button:not(:disabled), input:not(:disabled), select:not(:disabled), a[href]";

interface Removal {
  index: number;
  control: string;
  rowsBefore: number;
}

export function useRemovalFocus<L extends HTMLElement>(rows: readonly unknown[], fallback: RefObject<HTMLElement>) {
  const list = useRef<L>(null);
  const pending = useRef<Removal | null>(null);
  useLayoutEffect(() => {
    const removal = pending.current;
    if (!removal || rows.length >= removal.rowsBefore) return;
    pending.current = null;
    const active = document.activeElement;
    if (active && active !== document.body) return;
    const items = list.current ? [...list.current.children] : [];
    const row = items[Math.min(removal.index, items.length - 1)];
    const target = row?.querySelector<HTMLElement>(removal.control) ?? row?.querySelector<HTMLElement>(FOCUSABLE) ?? fallback.current;
    target?.focus();
  }, [rows, fallback]);
  /** Before the row at `index` is removed by its control; `control` selects that control in a row. */
  const removing = useCallback(
    (index: number, control: string) => {
      pending.current = { index, control, rowsBefore: rows.length };
    },
    [rows.length],
  );
  return { list, removing };
}
