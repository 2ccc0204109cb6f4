// A figure edited in place: whether its field is open, and focus back on the
// figure's button when the edit ended from the keyboard (Enter or Escape), since
// the field that had focus is gone. An edit ended by leaving the field leaves
// focus where the user put it.
import { useCallback, useEffect, useRef, useState } from "react";

export function useInPlaceEdit() {
  const [editing, setEditing] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const refocus = useRef(false);
  useEffect(() => {
    if (editing || !refocus.current) return;
    refocus.current = false;
    button.current?.focus();
  }, [editing]);
  const start = useCallback(() => setEditing(true), []);
  const finish = useCallback((byKeyboard: boolean) => {
    refocus.current = byKeyboard;
    setEditing(false);
  }, []);
  return { editing, button, start, finish };
}
