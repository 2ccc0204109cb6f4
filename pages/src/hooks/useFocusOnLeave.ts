// Focus for a part of a view that goes away with the focus in it (the popup's
// banner once its last alert is dismissed, the empty state once cards arrive):
// just before its elements leave, focus moves to `target`, so it never falls to
// the page body. Attach the returned ref to the part's root element.
import { useLayoutEffect, useRef, type RefObject } from "react";

export function useFocusOnLeave<E extends HTMLElement>(target: RefObject<HTMLElement>) {
  const root = useRef<E>(null);
  useLayoutEffect(() => {
    const el = root.current;
    // Runs as the part unmounts, while its elements are still in the document.
    return () => {
      if (el?.contains(document.activeElement)) target.current?.focus();
    };
  }, [target]);
  return root;
}
