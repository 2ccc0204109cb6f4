// The popup page: alerts, the credential scan, the provider cards and the footer.
import { useEffect, useRef, useState } from "react";
import { commandApi } from "../ipc/commands";
import { currentWindow } from "../ipc/shell";
import { useProviders, useRefreshAll } from "../hooks/data";
import { isConnected, sortProviders } from "../lib/providers";
import { DASHBOARD_WINDOW, SETTINGS_WINDOW, openSecondaryWindow } from "../lib/secondaryWindow";
import { AlertBanner } from "../components/AlertBanner";
import { AutoDetectCard } from "../components/AutoDetectCard";
import { EmptyState } from "../components/EmptyState";
import { LoadingPlaceholders } from "../components/LoadingPlaceholders";
import { PopupFooter } from "../components/PopupFooter";
import { ProviderCard } from "../components/ProviderCard";

const openSettings = () => void openSecondaryWindow(SETTINGS_WINDOW);
const openDashboard = () => void openSecondaryWindow(DASHBOARD_WINDOW);

export function PopupView() {
  const { data: providers, isLoading } = useProviders();
  const { refresh, refreshing } = useRefreshAll();
  const [detecting, setDetecting] = useState(false);
  // The scan button at the top: where focus goes when the banner or the empty state leaves with it.
  const detectButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") void currentWindow.hide();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const detect = async () => {
    if (detecting || refreshing || isLoading) return;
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
  let middle;
  if (isLoading) middle = <LoadingPlaceholders height={80} />;
  else if (providers.length === 0)
    middle = <EmptyState onDetect={() => void detect()} detecting={detecting} onOpenSettings={openSettings} focusAfter={detectButton} />;
  else
    middle = (
      <div class="flex flex-col gap-2">
        {sortProviders(providers).map((p) => (
          <ProviderCard key={p.provider_id} record={p} />
        ))}
      </div>
    );

  return (
    <div class="flex h-full flex-col overflow-hidden" style={{ background: "var(--bg-primary)" }}>
      <div class="flex shrink-0 flex-col gap-2 p-3 pb-2">
        <AlertBanner focusAfter={detectButton} />
        <AutoDetectCard
          ref={detectButton}
          onDetect={() => void detect()}
          detecting={detecting}
          inactive={detecting || refreshing || isLoading}
        />
      </div>
      <main class="min-h-0 flex-1 overflow-y-auto px-3 pb-3">{middle}</main>
      <PopupFooter
        connected={connected}
        total={providers.length}
        refreshing={refreshing || isLoading}
        onRefreshAll={() => void refresh()}
        onOpenSettings={openSettings}
        onOpenDashboard={openDashboard}
      />
    </div>
  );
}
