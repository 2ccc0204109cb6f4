// The API Keys tab: the scan card, the storage note and one row per catalogue entry.
import { useCallback, useEffect, useState } from "react";
import { commandApi } from "../../ipc/commands";
import { AUTO_DETECT_RESULTS, PROVIDER_DATA_UPDATED, useEvent } from "../../ipc/events";
import type { ProviderData } from "../../ipc/records";
import { CREDENTIAL_CATALOG } from "../../lib/credentialCatalog";
import { allLoading, applyScanResults, type DetectState } from "../../lib/credentialRow";
import { CredentialRow } from "./CredentialRow";
import { inactiveWhile } from "../../lib/inactive";

const IDS = CREDENTIAL_CATALOG.map((e) => e.id);
/** The start-up scan may still be storing its finds when the tab opens. */
const FIRST_READ_DELAY_MS = 500;
/** Where keys live: the Secret Service, never the application database. */
export const KEYRING_NOTE = "Keys are kept in your system keyring — they never leave this device.";
const KEYRING_ICON = "🔐";

export function CredentialsTab() {
  const [scanning, setScanning] = useState(true);
  const [states, setStates] = useState<Record<string, DetectState>>(() => allLoading(IDS));
  const [records, setRecords] = useState<Record<string, ProviderData>>({});

  const readRecords = useCallback(() => {
    commandApi.fetchAllProviders().then(
      (list) => setRecords(Object.fromEntries(list.map((p) => [p.provider_id, p]))),
      () => {},
    );
  }, []);
  const apply = useCallback((results: unknown) => {
    setStates(applyScanResults(IDS, results));
    setScanning(false);
  }, []);

  useEffect(() => {
    readRecords();
    const timer = setTimeout(() => {
      commandApi.getAutoDetectResults().then(apply, (e) => console.error("get_auto_detect_results failed:", e));
    }, FIRST_READ_DELAY_MS);
    return () => clearTimeout(timer);
  }, [readRecords, apply]);
  useEvent(PROVIDER_DATA_UPDATED, readRecords);
  useEvent(AUTO_DETECT_RESULTS, apply);

  const rescan = async () => {
    if (scanning) return;
    setScanning(true);
    setStates(allLoading(IDS));
    try {
      const summary = await commandApi.runAutoDetectAll();
      apply(await commandApi.getAutoDetectResults());
      if (summary.found > 0) commandApi.refreshAllProviders().catch(() => {});
    } catch (e) {
      console.error(e);
      setScanning(false);
    }
  };

  return (
    <div class="flex flex-col gap-3">
      <div class="flex items-center gap-3 rounded-lg border p-3" style={{ background: "var(--bg-card)", borderColor: "var(--border-color)" }}>
        <div class="min-w-0 flex-1">
          <div class="text-sm font-semibold">
            <span aria-hidden="true">✨ </span>Auto-detect
          </div>
          <div class="text-xs" style={{ color: "var(--text-muted)" }}>
            Keys are scanned from env vars &amp; shell configs on startup and saved automatically.
          </div>
        </div>
        <button
          type="button"
          class="shrink-0 rounded-md px-3 py-1 text-xs text-white aria-disabled:opacity-60"
          style={{ background: "var(--accent-fill)" }}
          {...inactiveWhile(scanning, () => void rescan())}
        >
          {scanning ? "Scanning…" : "Re-scan"}
        </button>
      </div>
      <div class="text-xs" style={{ color: "var(--text-muted)" }}>
        <span aria-hidden="true">{KEYRING_ICON} </span>
        {KEYRING_NOTE}
      </div>
      {CREDENTIAL_CATALOG.map((entry) => (
        <CredentialRow key={entry.id} entry={entry} state={states[entry.id] ?? "idle"} record={records[entry.id]} />
      ))}
    </div>
  );
}
