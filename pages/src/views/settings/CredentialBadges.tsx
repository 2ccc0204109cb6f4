// The badges of a credential row's header.
import type { DetectState, KeyState } from "../../lib/credentialRow";
import { rowBadges } from "../../lib/credentialRow";

const BADGE = "rounded px-1.5 py-0.5 text-[10px] font-medium whitespace-nowrap";

export function CredentialBadges({ keyState, state }: { keyState: KeyState; state: DetectState }) {
  return (
    <>
      {rowBadges(keyState, state).map((badge) => {
        switch (badge) {
          case "connected":
            return (
              <span key={badge} class={`${BADGE} bg-green-100 text-green-800 dark:bg-green-900/30 dark:text-green-300`}>
                <span aria-hidden="true">✓ </span>
                Connected
              </span>
            );
          case "found_unsaved":
            return (
              <span key={badge} class={`${BADGE} bg-amber-100 text-amber-900 dark:bg-amber-900/40 dark:text-amber-200`}>
                <span aria-hidden="true">⚠ </span>
                Found · not saved
              </span>
            );
          case "scanning":
            return (
              <span key={badge} class={BADGE} style={{ color: "var(--accent)", background: "rgba(99,102,241,0.1)" }}>
                <span aria-hidden="true">🔍 </span>
                Scanning…
              </span>
            );
          case "found":
            return (
              <span key={badge} class={BADGE} style={{ color: "var(--green)", background: "rgba(16,185,129,0.15)" }}>
                <span aria-hidden="true">✨ </span>
                Found!
              </span>
            );
          case "not_found":
            return (
              <span key={badge} class={BADGE} style={{ color: "var(--text-muted)", background: "var(--bg-secondary)" }}>
                <span aria-hidden="true">— </span>
                Not found
              </span>
            );
        }
      })}
    </>
  );
}
