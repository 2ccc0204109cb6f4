// The window's copy of the settings and the theme switch. Each window has its
// own store; every window reads the stored theme when its page loads and again
// each time it is shown, so a theme chosen in one window reaches the others the
// next time they appear.
import { create } from "zustand";
import { focusManager } from "@tanstack/react-query";
import { commandApi } from "../ipc/commands";
import { injectedTheme } from "../ipc/transport";
import type { AppSettings } from "../ipc/records";

export const DARK_CLASS = "dark";
const DARK_QUERY = "(prefers-color-scheme: dark)";

/** "dark" and "light" as named; anything else follows the system's scheme at this moment. */
export function applyTheme(theme: string) {
  const root = document.documentElement;
  const dark = theme === "dark" ? true : theme === "light" ? false : window.matchMedia(DARK_QUERY).matches;
  root.classList.toggle(DARK_CLASS, dark);
}

export interface SettingsState {
  settings: AppSettings | null;
  loading: boolean;
  load: () => Promise<void>;
  update: (partial: Partial<AppSettings>) => Promise<void>;
  applyTheme: (theme: string) => void;
}

export const useSettingsStore = create<SettingsState>()((set, get) => ({
  settings: null,
  loading: false,
  applyTheme,
  load: async () => {
    set({ loading: true });
    try {
      const settings = await commandApi.getSettings();
      set({ settings, loading: false });
      applyTheme(settings.theme);
    } catch {
      // Keeps what it had; views that need settings keep their placeholder.
      set({ loading: false });
    }
  },
  update: async (partial) => {
    await commandApi.saveSettings(partial);
    const current = get().settings;
    if (current === null) return;
    set({ settings: { ...current, ...partial } });
    if (partial.theme) applyTheme(partial.theme);
  },
}));

/**
 * Applies the theme the native view was made with (before the first paint),
 * then the stored one, and reads it again whenever the page becomes visible,
 * together with the query cache's re-reads. Gives the function that stops it.
 */
export function followStoredTheme(): () => void {
  const initial = injectedTheme();
  if (initial) applyTheme(initial);
  void useSettingsStore.getState().load();
  return focusManager.subscribe((visible) => {
    if (visible) void useSettingsStore.getState().load();
  });
}
