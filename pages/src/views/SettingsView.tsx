// The settings page: the theme of this window.
import { useEffect } from "react";
import { useSettingsStore } from "../state/settingsStore";

const THEMES = ["system", "light", "dark"] as const;

export function SettingsView() {
  const { settings, load, update } = useSettingsStore();
  useEffect(() => void load(), [load]);
  return (
    <div class="h-full p-6" style={{ background: "var(--bg-primary)" }}>
      <h1 class="mb-4 text-lg font-semibold" data-window-drag>
        Settings
      </h1>
      <label class="flex items-center gap-3 text-sm">
        <span style={{ color: "var(--text-secondary)" }}>Theme</span>
        <select
          name="theme"
          class="rounded-md border px-2 py-1"
          style={{ background: "var(--bg-secondary)", borderColor: "var(--border-color)", color: "var(--text-primary)" }}
          value={settings?.theme ?? "system"}
          disabled={!settings}
          onChange={(e) => void update({ theme: (e.target as HTMLSelectElement).value }).catch(() => {})}
        >
          {THEMES.map((t) => (
            <option key={t} value={t}>
              {t}
            </option>
          ))}
        </select>
      </label>
    </div>
  );
}
