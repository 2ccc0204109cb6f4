// In place of the month's cost when the key is an ordinary one: the service tells
// the organisation's cost only to an Admin key. Links the page that makes one.
import { openInBrowser } from "../ipc/shell";
import { ADMIN_KEY_PAGES } from "../lib/billingLinks";
import { ADMIN_KEY_NEEDED_TEXT } from "../lib/quotas";
import { langOf } from "../lib/lang";

export function AdminKeyNotice({ providerId, label }: { providerId: string; label: string }) {
  const page = ADMIN_KEY_PAGES[providerId];
  return (
    <div class="flex items-baseline justify-between gap-2 rounded-md px-2.5 py-1.5" style={{ background: "var(--bg-secondary)" }} data-admin-key-needed>
      <span lang={langOf(label)} class="shrink-0 text-[10px] font-medium uppercase tracking-wide" style={{ color: "var(--text-muted)" }}>
        {label}
      </span>
      {page ? (
        <button
          type="button"
          class="cursor-pointer p-0 text-right text-xs hover:underline"
          style={{ color: "var(--accent)", background: "none", border: "none" }}
          onClick={() => void openInBrowser(page).catch((e) => console.error("openInBrowser failed:", e))}
          data-admin-key-page={page}
        >
          {ADMIN_KEY_NEEDED_TEXT} →
        </button>
      ) : (
        <span class="text-right text-xs">{ADMIN_KEY_NEEDED_TEXT}</span>
      )}
    </div>
  );
}
