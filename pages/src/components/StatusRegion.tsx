// The window's one polite live region, kept for screen readers only. Each
// announcement is a new element, so that a repeated text is spoken again.
import { useAnnouncer } from "../state/announcer";
import { langOf } from "../lib/lang";

export function StatusRegion() {
  const { text, serial } = useAnnouncer();
  return (
    <div role="status" aria-live="polite" aria-atomic="true" class="sr-only" data-status-region>
      {text && (
        <span key={serial} lang={langOf(text)}>
          {text}
        </span>
      )}
    </div>
  );
}
