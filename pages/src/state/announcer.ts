// What the window's status region says (StatusRegion draws it): the results of
// the user's actions that a screen reader should hear without moving focus.
// One region per window, polite: a newer result replaces an older one. Failures
// that need action are shown with role=alert where they appear instead.
import { create } from "zustand";

interface AnnouncerState {
  text: string;
  /** Counts the announcements, so that the same text said twice is heard twice. */
  serial: number;
}

export const useAnnouncer = create<AnnouncerState>()(() => ({ text: "", serial: 0 }));

export function announce(text: string) {
  useAnnouncer.setState((s) => ({ text, serial: s.serial + 1 }));
}
