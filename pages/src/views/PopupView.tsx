// The popup page: the credential scan, the providers and the footer.
import { useEffect, useState } from "react";
import { commandApi } from "../ipc/commands";
import { currentWindow } from "../ipc/shell";
import { useProviders, useRefreshAll } from "../hooks/data";
import { isConnected, sortProviders } from "../lib/providers";
import { DASHBOARD_WINDOW, SETTINGS_WINDOW, openSecondaryWindow } from "../lib/secondaryWindow";
import { useSettingsStore } from "../state/settingsStore";
import { ProviderList } from "./ProviderList";

export function PopupView() {
  const load = useSettingsStore((s) => s.load);
  const { data: providers, isLoading } = useProviders();
  const { refresh, refreshing } = useRefreshAll();
  const [detecting, setDetecting] = useState(false);

  useEffect(() => {
    void load();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") void currentWindow.hide();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [load]);

  const detect = async () => {
    if (detecting || refreshing) return;
    setDetecting(true);
    try {
      await commandApi.runAutoDetectAll();
      await refresh();
    } catch (e) {
      console.error("run_auto_detect_all failed:", e);
    } finally {
      setDetecting(false);
    }
  };

  const connected = providers.filter(isConnected).length;
  return (
    <div class="flex h-full flex-col overflow-hidden" style={{ background: "var(--bg-primary)" }}>
      <div class="flex items-center justify-between gap-2 border-b p-3" style={{ borderColor: "var(--border-color)" }}>
        <span class="text-sm font-semibold">自动检测配置</span>
        <button
          type="button"
          class="rounded-md px-3 py-1 text-xs text-white disabled:opacity-60"
          style={{ background: "var(--accent)" }}
          disabled={detecting || refreshing || isLoading}
          onClick={detect}
        >
          {detecting ? "检测中…" : "一键检测"}
        </button>
      </div>
      <main class="min-h-0 flex-1 overflow-y-auto p-3">
        {isLoading ? null : <ProviderList providers={sortProviders(providers)} />}
      </main>
      <footer
        class="flex items-center justify-between border-t px-3 py-2 text-xs"
        style={{ background: "var(--bg-secondary)", borderColor: "var(--border-color)", color: "var(--text-secondary)" }}
      >
        <button type="button" onClick={() => void openSecondaryWindow(SETTINGS_WINDOW)}>
          Settings
        </button>
        <span>
          <button
            type="button"
            title="Refresh all providers"
            disabled={refreshing || isLoading}
            onClick={() => void refresh()}
            class={refreshing ? "refresh-spin" : undefined}
          >
            ↻
          </button>{" "}
          {connected}/{providers.length} connected
        </span>
        <button type="button" onClick={() => void openSecondaryWindow(DASHBOARD_WINDOW)}>
          Dashboard
        </button>
      </footer>
    </div>
  );
}
