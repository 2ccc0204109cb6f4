// The dashboard page: providers grid and alerts, and the 30-day CSV export.
import { useRef, useState } from "react";
import { useActiveAlerts, useDismissAlert, useProviders } from "../hooks/data";
import { commandApi } from "../ipc/commands";
import { CSV_MEDIA_TYPE, EXPORT_FILE_NAME, downloadText } from "../lib/download";
import { exportedText } from "../lib/announcements";
import { sortProviders } from "../lib/providers";
import { announce } from "../state/announcer";
import { AlertList } from "../components/AlertList";
import { DashboardNav, type DashboardTab } from "../components/DashboardNav";
import { LoadingPlaceholders } from "../components/LoadingPlaceholders";
import { ProviderCard } from "../components/ProviderCard";

export function DashboardView() {
  const { data: providers, isLoading } = useProviders();
  const { data: alerts } = useActiveAlerts();
  const dismiss = useDismissAlert();
  const [tab, setTab] = useState<DashboardTab>("providers");
  const [exporting, setExporting] = useState(false);
  const alertsHeading = useRef<HTMLHeadingElement>(null);

  const exportCsv = async () => {
    setExporting(true);
    try {
      const csv = await commandApi.exportHistoryCsv();
      downloadText(csv, EXPORT_FILE_NAME, CSV_MEDIA_TYPE);
      announce(exportedText(EXPORT_FILE_NAME));
    } catch (e) {
      console.error("Export failed:", e);
    } finally {
      setExporting(false);
    }
  };

  let main;
  if (isLoading) main = <LoadingPlaceholders height={96} />;
  else if (tab === "providers")
    main = (
      <>
        <h1 class="mb-4 mt-0 text-lg font-semibold">Providers</h1>
        <div class="grid grid-cols-1 gap-3 md:grid-cols-2">
          {sortProviders(providers).map((p) => (
            <ProviderCard key={p.provider_id} record={p} />
          ))}
        </div>
      </>
    );
  else
    main = (
      <>
        <h1 ref={alertsHeading} tabIndex={-1} class="mb-4 mt-0 text-lg font-semibold">
          Alerts
        </h1>
        <AlertList alerts={alerts} onDismiss={(id) => void dismiss(id).catch(() => {})} emptyFocus={alertsHeading} />
      </>
    );

  return (
    <div class="flex h-full" style={{ background: "var(--bg-primary)" }}>
      <DashboardNav tab={tab} onSelect={setTab} exporting={exporting} onExport={() => void exportCsv()} />
      <main class="min-w-0 flex-1 overflow-y-auto p-6">{main}</main>
    </div>
  );
}
