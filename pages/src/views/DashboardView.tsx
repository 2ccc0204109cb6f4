// The dashboard page: every provider record.
import { useEffect } from "react";
import { useProviders } from "../hooks/data";
import { sortProviders } from "../lib/providers";
import { useSettingsStore } from "../state/settingsStore";
import { ProviderList } from "./ProviderList";

export function DashboardView() {
  const load = useSettingsStore((s) => s.load);
  const { data: providers } = useProviders();
  useEffect(() => void load(), [load]);
  return (
    <div class="h-full overflow-y-auto p-6" style={{ background: "var(--bg-primary)" }}>
      <h1 class="mb-4 text-lg font-semibold">Providers</h1>
      <ProviderList providers={sortProviders(providers)} />
    </div>
  );
}
