// The settings window: a title bar that drags the window, four tabs, and the
// selected tab below. Switching tabs unmounts the previous one, so each tab reads
// its data afresh every time it is shown.
import { useState } from "react";
import { CredentialsTab } from "./settings/CredentialsTab";
import { FixedCostsTab } from "./settings/FixedCostsTab";
import { AlertRulesTab } from "./settings/AlertRulesTab";
import { PreferencesTab } from "./settings/PreferencesTab";

const TABS = [
  { key: "credentials", label: "API Keys", View: CredentialsTab },
  { key: "subscriptions", label: "Fixed Costs", View: FixedCostsTab },
  { key: "alerts", label: "Alerts", View: AlertRulesTab },
  { key: "preferences", label: "Preferences", View: PreferencesTab },
] as const;
type TabKey = (typeof TABS)[number]["key"];

export function SettingsView() {
  const [selected, setSelected] = useState<TabKey>("credentials");
  const { View } = TABS.find((t) => t.key === selected)!;
  return (
    <div class="flex h-full flex-col" style={{ background: "var(--bg-primary)" }}>
      <header
        data-window-drag
        class="flex shrink-0 items-center gap-1 border-b px-4 py-2"
        style={{ background: "var(--bg-secondary)", borderColor: "var(--border-color)" }}
      >
        <h1 data-window-drag class="m-0 mr-3 text-sm font-bold">
          Settings
        </h1>
        <nav class="flex gap-1" role="tablist">
          {TABS.map((t) => (
            <button
              key={t.key}
              type="button"
              role="tab"
              aria-selected={t.key === selected}
              class="rounded-md px-3 py-1 text-xs font-medium"
              style={
                t.key === selected
                  ? { background: "var(--accent-fill)", color: "#fff" }
                  : { background: "transparent", color: "var(--text-secondary)" }
              }
              onClick={() => setSelected(t.key)}
            >
              {t.label}
            </button>
          ))}
        </nav>
      </header>
      <main class="min-h-0 flex-1 overflow-y-auto p-4" role="tabpanel">
        <View />
      </main>
    </div>
  );
}
