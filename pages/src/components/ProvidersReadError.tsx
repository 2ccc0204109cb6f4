// A read of the provider list that failed (the database held by another program,
// say). The list is read again until it succeeds; until then the views say so
// instead of claiming that nothing is connected.
export const UNREADABLE_TITLE = "Providers could not be read";
export const READING_AGAIN = "Trying again every few seconds…";
export const LAST_LIST_NOTE = "Showing the last list read; trying again every few seconds…";
const ERROR_TINT = "rgba(239,68,68,0.1)";

/** In place of the list, when no list was ever read. */
export function ProvidersUnreadable({ error }: { error: string }) {
  return (
    <div class="flex h-full flex-col items-center justify-center gap-2 px-6 py-8 text-center" data-providers-error>
      <div class="text-3xl" aria-hidden="true">
        ⚠️
      </div>
      <div class="text-sm font-semibold">{UNREADABLE_TITLE}</div>
      <div class="max-w-full text-xs break-words" style={{ color: "var(--red)" }}>
        {error}
      </div>
      <div class="text-xs" style={{ color: "var(--text-muted)" }}>
        {READING_AGAIN}
      </div>
    </div>
  );
}

/** Above the last list read, while reading it again fails. */
export function ProvidersReadFailedNotice({ error }: { error: string }) {
  return (
    <div class="mb-2 rounded-md px-2.5 py-1.5 text-xs break-words" style={{ color: "var(--red)", background: ERROR_TINT }} data-providers-error>
      <div>
        {UNREADABLE_TITLE}: {error}
      </div>
      <div class="mt-0.5">{LAST_LIST_NOTE}</div>
    </div>
  );
}
