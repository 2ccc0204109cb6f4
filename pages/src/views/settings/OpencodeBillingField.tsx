// OpenCode's workspace billing page: read from the settings when the row mounts,
// saved in its full form (a bare workspace id becomes the workspace's billing page).
import { useEffect, useState } from "react";
import { commandApi } from "../../ipc/commands";
import { normalizeOpencodeBillingUrl } from "../../lib/opencodeBillingUrl";
import { OPENCODE_BILLING_PLACEHOLDER } from "../../lib/credentialCatalog";
import { BILLING_URL_SAVED } from "../../lib/announcements";
import { inactiveWhile } from "../../lib/inactive";
import { CHINESE } from "../../lib/lang";
import { announce } from "../../state/announcer";

export function OpencodeBillingField() {
  const [url, setUrl] = useState("");
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    commandApi.getSettings().then(
      (s) => setUrl(s.opencode_billing_url ?? ""),
      () => {},
    );
  }, []);

  const save = async () => {
    const normalized = normalizeOpencodeBillingUrl(url);
    if (normalized === "" || saving) return;
    setSaving(true);
    try {
      await commandApi.saveSettings({ opencode_billing_url: normalized });
      setUrl(normalized);
      announce(BILLING_URL_SAVED);
      commandApi.refreshAllProviders().catch(() => {});
    } catch {
      // Nothing shown; the field keeps what was typed.
    } finally {
      setSaving(false);
    }
  };

  return (
    <div class="flex flex-col gap-1.5 border-t px-3 py-2.5" style={{ borderColor: "var(--border-color)" }}>
      <label class="text-[10px] font-semibold tracking-wide uppercase" style={{ color: "var(--text-muted)" }} for="opencode-billing-url">
        Billing page URL
      </label>
      <div class="flex gap-2">
        <input
          id="opencode-billing-url"
          class="min-w-0 flex-1 rounded-md border px-2 py-1 text-xs"
          style={{ background: "var(--bg-secondary)", borderColor: "var(--border-color)", color: "var(--text-primary)" }}
          placeholder={OPENCODE_BILLING_PLACEHOLDER}
          value={url}
          onInput={(e) => setUrl(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void save();
          }}
        />
        <button
          type="button"
          class="rounded-md px-3 py-1 text-xs text-white aria-disabled:opacity-50"
          style={{ background: "var(--accent-fill)" }}
          {...inactiveWhile(url.trim() === "" || saving, () => void save())}
        >
          {saving ? "Saving…" : "Save URL"}
        </button>
      </div>
      <div class="text-[11px]" lang={CHINESE} style={{ color: "var(--text-muted)" }}>
        可粘贴完整链接，或只填 <code class="font-mono">wrk_…</code> workspace ID。
      </div>
    </div>
  );
}
