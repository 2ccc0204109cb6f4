// The password field of a credential row with Test, Save and Remove. The typed
// text goes only to test_credential and save_credential and is dropped once saved;
// a refused save keeps it and shows the refusal under the field. The buttons name
// the provider; while one works it keeps the focus (aria-disabled), and after a
// removal focus goes to the field, as Remove leaves. Outcomes are announced.
import { useRef, useState } from "react";
import { commandApi } from "../../ipc/commands";
import { keyRemovedText, keySavedText } from "../../lib/announcements";
import { SAVED_PLACEHOLDER } from "../../lib/credentialRow";
import { inactiveWhile } from "../../lib/inactive";
import { langOf } from "../../lib/lang";
import { announce } from "../../state/announcer";

type TestOutcome = { ok: true } | { ok: false; error: string } | null;

const CONNECTION_OK = "✓ Connection successful — click Save";
const CONNECTION_FAILED = "Connection failed";
const SAVE_FAILED = "Not saved";

const failedText = (error: string) => `✗ ${error || CONNECTION_FAILED}`;

export function CredentialInput({
  providerId,
  providerName,
  label,
  placeholder,
  saved,
  onChanged,
}: {
  providerId: string;
  providerName: string;
  label: string;
  placeholder: string;
  /** A credential of this provider is in the keyring. */
  saved: boolean;
  /** After a save or removal: the row reads its status again. */
  onChanged: () => void;
}) {
  const [text, setText] = useState("");
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const [outcome, setOutcome] = useState<TestOutcome>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const removeButton = useRef<HTMLButtonElement>(null);
  const trimmed = text.trim();
  const shownPlaceholder = saved ? SAVED_PLACEHOLDER : placeholder;
  const named = (what: string) => `${what} the ${providerName} key`;

  const save = async () => {
    if (trimmed === "" || saving) return;
    setSaving(true);
    setSaveError(null);
    try {
      await commandApi.saveCredential(providerId, trimmed);
      setText("");
      setOutcome(null);
      announce(keySavedText(providerName));
      onChanged();
      commandApi.refreshAllProviders().catch(() => {});
    } catch (e) {
      setSaveError(String(e));
    } finally {
      setSaving(false);
    }
  };

  const remove = async () => {
    try {
      await commandApi.deleteCredential(providerId);
    } catch {
      return;
    }
    setText("");
    setOutcome(null);
    setSaveError(null);
    // Remove leaves once the status is read again: focus goes on to the field.
    if (document.activeElement === removeButton.current) field.current?.focus();
    announce(keyRemovedText(providerName));
    onChanged();
  };

  const test = async () => {
    if (trimmed === "" || testing) return;
    setTesting(true);
    setOutcome(null);
    let result: TestOutcome;
    try {
      const failure = await commandApi.testCredential(providerId, trimmed);
      result = failure === null ? { ok: true } : { ok: false, error: String(failure) };
    } catch (e) {
      result = { ok: false, error: String(e) };
    }
    setOutcome(result);
    announce(result.ok ? CONNECTION_OK : failedText(result.error));
    setTesting(false);
  };

  return (
    <div class="flex flex-col gap-1.5 px-3 py-2.5">
      <label class="text-[10px] font-semibold tracking-wide uppercase" style={{ color: "var(--text-muted)" }} for={`credential-${providerId}`}>
        {label}
      </label>
      <div class="flex gap-2">
        <input
          ref={field}
          id={`credential-${providerId}`}
          type="password"
          autocomplete="off"
          spellcheck={false}
          lang={langOf(shownPlaceholder)}
          class="min-w-0 flex-1 rounded-md border px-2 py-1 font-mono text-xs"
          style={{ background: "var(--bg-secondary)", borderColor: "var(--border-color)", color: "var(--text-primary)" }}
          placeholder={shownPlaceholder}
          value={text}
          onInput={(e) => {
            setText(e.currentTarget.value);
            setOutcome(null);
            setSaveError(null);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") void save();
          }}
        />
        {trimmed !== "" && (
          <button
            type="button"
            aria-label={testing ? `${named("Testing")}…` : named("Test")}
            lang={langOf(providerName)}
            class="rounded-md border px-2 py-1 text-xs aria-disabled:opacity-60"
            style={{ borderColor: "var(--border-color)", color: "var(--text-primary)" }}
            {...inactiveWhile(testing, () => void test())}
          >
            {testing ? "…" : "Test"}
          </button>
        )}
        <button
          type="button"
          aria-label={saving ? `${named("Saving")}…` : named("Save")}
          lang={langOf(providerName)}
          class="rounded-md px-3 py-1 text-xs text-white aria-disabled:opacity-50"
          style={{ background: "var(--accent-fill)" }}
          {...inactiveWhile(trimmed === "" || saving, () => void save())}
        >
          {saving ? "Saving…" : "Save"}
        </button>
        {saved && (
          <button
            ref={removeButton}
            type="button"
            aria-label={named("Remove")}
            lang={langOf(providerName)}
            class="rounded-md border px-2 py-1 text-xs"
            style={{ color: "var(--red)", borderColor: "rgba(239,68,68,0.4)" }}
            onClick={() => void remove()}
          >
            Remove
          </button>
        )}
      </div>
      {outcome?.ok && (
        <div class="text-xs" style={{ color: "var(--green)" }}>
          {CONNECTION_OK}
        </div>
      )}
      {saveError !== null && (
        <div class="text-xs break-words" style={{ color: "var(--red)" }} role="alert" lang={langOf(saveError)} data-save-error>
          ✗ {saveError || SAVE_FAILED}
        </div>
      )}
      {outcome && !outcome.ok && (
        <div class="text-xs break-words" style={{ color: "var(--red)" }} lang={langOf(outcome.error)}>
          {failedText(outcome.error)}
        </div>
      )}
    </div>
  );
}
