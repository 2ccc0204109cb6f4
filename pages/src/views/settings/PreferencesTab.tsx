// Theme, refresh interval, look-back window and launch at login, through the
// window's settings store (whose load also applies the theme to this window).
import { useEffect } from "react";
import { commandApi } from "../../ipc/commands";
import type { AppSettings } from "../../ipc/records";
import { useSettingsStore } from "../../state/settingsStore";
import { ToggleSwitch } from "../../components/ToggleSwitch";
import { PreferenceRow } from "./PreferenceRow";

type Choice = readonly [label: string, value: string | number];
const THEMES: Choice[] = [["System", "system"], ["Light", "light"], ["Dark", "dark"]];
const INTERVALS: Choice[] = [["Every 5 min", 5], ["Every 15 min", 15], ["Every 30 min", 30], ["Every hour", 60]];
const LOOKBACKS: Choice[] = [["Last 7 days", 7], ["Last 14 days", 14], ["Last 30 days", 30], ["Last 60 days", 60], ["Last 90 days", 90]];

function ChoiceList({
  label,
  choices,
  value,
  onPick,
}: {
  label: string;
  choices: Choice[];
  value: string | number;
  onPick: (value: string | number) => void;
}) {
  return (
    <select
      aria-label={label}
      class="rounded-md border px-2 py-1 text-sm"
      style={{ background: "var(--bg-secondary)", borderColor: "var(--border-color)", color: "var(--text-primary)" }}
      value={String(value)}
      onChange={(e) => {
        const picked = choices.find(([, v]) => String(v) === e.currentTarget.value);
        if (picked) onPick(picked[1]);
      }}
    >
      {choices.map(([text, v]) => (
        <option key={String(v)} value={String(v)}>
          {text}
        </option>
      ))}
    </select>
  );
}

export function PreferencesTab() {
  const { settings, load, update } = useSettingsStore();
  useEffect(() => void load(), [load]);
  if (!settings) return <div class="h-20 animate-pulse rounded-lg" style={{ background: "var(--bg-secondary)" }} />;

  // A failed save leaves the store, and so the shown value, as it was.
  const save = (partial: Partial<AppSettings>) => update(partial).then(() => true, () => false);
  return (
    <ul class="m-0 list-none overflow-hidden rounded-lg border p-0" style={{ borderColor: "var(--border-color)" }}>
      <PreferenceRow label="Theme" description="Light, dark, or follow system">
        <ChoiceList label="Theme" choices={THEMES} value={settings.theme} onPick={(v) => void save({ theme: String(v) })} />
      </PreferenceRow>
      <PreferenceRow label="Refresh interval" description="How often to fetch new data from providers">
        <ChoiceList
          label="Refresh interval"
          choices={INTERVALS}
          value={settings.poll_interval_minutes}
          onPick={(v) => void save({ poll_interval_minutes: Number(v) })}
        />
      </PreferenceRow>
      <PreferenceRow label="Usage lookback" description="Days of local session logs for OpenCode, Claude Code, and Codex">
        <ChoiceList
          label="Usage lookback"
          choices={LOOKBACKS}
          value={settings.usage_lookback_days}
          onPick={async (v) => {
            // The local-usage figures follow the new window at the next refresh; start one now.
            if (await save({ usage_lookback_days: Number(v) })) commandApi.refreshAllProviders().catch(() => {});
          }}
        />
      </PreferenceRow>
      <PreferenceRow label="Launch at login" description="Start Ledgerlark when you log in">
        <ToggleSwitch
          checked={settings.launch_at_login}
          label="Launch at login"
          onChange={(next) => void save({ launch_at_login: next })}
        />
      </PreferenceRow>
    </ul>
  );
}
