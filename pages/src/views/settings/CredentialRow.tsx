// One provider of the API Keys tab: header with badges, guide and console link,
// live figures once connected, the credential field and, for OpenCode, the
// billing page address.
import { useCallback, useEffect, useState } from "react";
import { commandApi } from "../../ipc/commands";
import { AUTO_DETECT_RESULTS, PROVIDER_DATA_UPDATED, useEvent } from "../../ipc/events";
import type { CredentialStatus, ProviderData } from "../../ipc/records";
import { openInBrowser } from "../../ipc/shell";
import type { CredentialCatalogEntry } from "../../lib/credentialCatalog";
import { foundUnsavedText, keyState, type DetectState } from "../../lib/credentialRow";
import { ProviderIcon } from "../../components/ProviderIcon";
import { CredentialBadges } from "./CredentialBadges";
import { CredentialInput } from "./CredentialInput";
import { CredentialLiveFigures } from "./CredentialLiveFigures";
import { OpencodeBillingField } from "./OpencodeBillingField";
import { langOf } from "../../lib/lang";

export function CredentialRow({
  entry,
  state,
  record,
}: {
  entry: CredentialCatalogEntry;
  state: DetectState;
  record: ProviderData | undefined;
}) {
  const [status, setStatus] = useState<CredentialStatus | null>(null);
  const [guideOpen, setGuideOpen] = useState(false);

  // The status says whether the credential is saved, or only found on this
  // machine (and then why its save failed); a failed read keeps the last one.
  const readStatus = useCallback(() => {
    commandApi.getCredentialStatus(entry.id).then(setStatus, () => {});
  }, [entry.id]);
  useEffect(readStatus, [readStatus]);
  useEvent(PROVIDER_DATA_UPDATED, readStatus);
  useEvent(AUTO_DETECT_RESULTS, readStatus);

  const key = keyState(status);
  // Refreshes use a found credential too, so its figures are shown either way.
  const configured = status?.configured === true;
  const consoleLabel = `Open the ${entry.name} console`;
  return (
    <section
      data-credential-row={entry.id}
      class="overflow-hidden rounded-lg border"
      style={{ background: "var(--bg-card)", borderColor: state === "found" ? "rgba(16,185,129,0.5)" : "var(--border-color)" }}
    >
      <header class="flex items-center gap-2 border-b px-3 py-2" style={{ borderColor: "var(--border-color)" }}>
        <ProviderIcon id={entry.id} size={20} />
        <span class="text-sm font-semibold" lang={langOf(entry.name)}>
          {entry.name}
        </span>
        <CredentialBadges keyState={key} state={state} />
        <span class="ml-auto flex shrink-0 items-center gap-3 text-xs">
          <button
            type="button"
            aria-expanded={guideOpen}
            style={{ color: "var(--text-secondary)" }}
            onClick={() => setGuideOpen((o) => !o)}
          >
            {guideOpen ? "Hide guide" : "How?"}
          </button>
          <button
            type="button"
            aria-label={consoleLabel}
            lang={langOf(consoleLabel)}
            style={{ color: "var(--accent)" }}
            onClick={() => void openInBrowser(entry.docsUrl).catch(() => {})}
          >
            <span aria-hidden="true">↗ </span>Console
          </button>
        </span>
      </header>
      {key === "found_unsaved" && status && (
        <div
          data-found-unsaved
          class="border-b px-3 py-1.5 text-xs break-words"
          style={{ borderColor: "var(--border-color)", color: "var(--text-secondary)" }}
        >
          {foundUnsavedText(status)}
        </div>
      )}
      {configured && record && <CredentialLiveFigures id={entry.id} record={record} />}
      {guideOpen && (
        <div class="border-b px-3 py-2 text-xs" style={{ borderColor: "var(--border-color)", color: "var(--text-secondary)" }}>
          {entry.steps.map((step) => (
            <div key={step} lang={langOf(step)}>
              {step}
            </div>
          ))}
          <div class="mt-1 text-[11px]" lang={langOf(entry.note)} style={{ color: "var(--text-muted)" }}>
            <span aria-hidden="true">ℹ️ </span>
            {entry.note}
          </div>
        </div>
      )}
      <CredentialInput
        providerId={entry.id}
        providerName={entry.name}
        label={entry.label}
        placeholder={entry.placeholder}
        saved={key === "saved"}
        onChanged={readStatus}
      />
      {entry.id === "opencode" && <OpencodeBillingField />}
    </section>
  );
}
