// A settings tab's list: read when the tab opens and again after each change that
// succeeded. Only the first read shows the placeholder: a read after a change
// keeps the rows on screen, and with them the control that has focus. A failed
// read keeps the list it had; a failed change shows nothing and is not followed
// by a read.
import { useCallback, useEffect, useState } from "react";

export function useListTab<T>(read: () => Promise<T[]>) {
  const [list, setList] = useState<T[]>([]);
  const [loaded, setLoaded] = useState(false);
  const load = useCallback(async () => {
    try {
      setList(await read());
    } catch {
      // Keeps the previous list.
    } finally {
      setLoaded(true);
    }
  }, [read]);
  useEffect(() => void load(), [load]);
  /** Runs a change, then reads the list again when it went through. */
  const change = useCallback(
    async (run: () => Promise<unknown>) => {
      try {
        await run();
      } catch {
        return;
      }
      await load();
    },
    [load],
  );
  return { list, loading: !loaded, change };
}
