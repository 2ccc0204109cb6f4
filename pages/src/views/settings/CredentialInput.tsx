// The password field of a credential row with Test, Save and Remove. The typed
// text goes only to test_credential and save_credential and is dropped once saved;
// a refused save keeps it and shows the refusal under the field.
import { useState } from "react";
import { commandApi } from "../../ipc/commands";
import { SAVED_PLACEHOLDER } from "../../lib/credentialRow";

type TestOutcome = { ok: true } | { ok: false; error: string } | null;

const CONNECTION_OK = "✓ Connection successful — click Save";
const CONNECTION_FAILED = "Connection failed";
const SAVE_FAILED = "Not saved";

export function CredentialInput({
  providerId,
  label,
  placeholder,
  saved,
  onChanged,
}: {
  providerId: string;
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
  const trimmed = text.trim();

  const save = async () => {
    if (trimmed === "" || saving) return;
    setSaving(true);
    setSaveError(null);
    try {
      await commandApi.saveCredential(providerId, trimmed);
      setText("");
      setOutcome(null);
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
    onChanged();
  };

  const test = async () => {
    if (trimmed === "") return;
    setTesting(true);
    setOutcome(null);
    try {
      const failure = await commandApi.testCredential(providerId, trimmed);
      setOutcome(failure === null ? { ok: true } : { ok: false, error: String(failure) });
    } catch (e) {
      setOutcome({ ok: false, error: String(e) });
    } finally {
      setTesting(false);
    }
  };

  return (
    <div class="flex flex-col gap-1.5 px-3 py-2.5">
      <label class="text-[10px] font-semibold tracking-wide uppercase" style={{ color: "var(--text-muted)" }} for={`credential-${providerId}`}>
        {label}
      </label>
      <div class="flex gap-2">
        <input
          id={`credential-${providerId}`}
          type="password"
          autocomplete="off"
          spellcheck={false}
          class="min-w-0 flex-1 rounded-md border px-2 py-1 font-mono text-xs"
          style={{ background: "var(--bg-secondary)", borderColor: "var(--border-color)", color: "var(--text-primary)" }}
          placeholder={saved ? SAVED_PLACEHOLDER : placeholder}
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
            class="rounded-md border px-2 py-1 text-xs disabled:opacity-60"
            style={{ borderColor: "var(--border-color)", color: "var(--text-primary)" }}
            disabled={testing}
            onClick={() => void test()}
          >
            {testing ? "…" : "Test"}
          </button>
        )}
        <button
          type="button"
          class="rounded-md px-3 py-1 text-xs text-white disabled:opacity-50"
          style={{ background: "var(--accent-fill)" }}
          disabled={trimmed === "" || saving}
          onClick={() => void save()}
        >
          {saving ? "Saving…" : "Save"}
        </button>
        {saved && (
          <button
            type="button"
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
        <div class="text-xs break-words" style={{ color: "var(--red)" }} role="alert" data-save-error>
          ✗ {saveError || SAVE_FAILED}
        </div>
      )}
      {outcome && !outcome.ok && (
        <div class="text-xs break-words" style={{ color: "var(--red)" }}>
          ✗ {outcome.error || CONNECTION_FAILED}
        </div>
      )}
    </div>
  );
}
