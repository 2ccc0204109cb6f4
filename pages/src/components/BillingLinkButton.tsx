// The link to the provider's own billing or usage page, opened in the desktop's browser.
import type { QuotaSnapshot } from "../ipc/records";
import { openInBrowser } from "../ipc/shell";
import { billingLinkLabel, billingLinkTarget } from "../lib/billingLinks";
import { langOf } from "../lib/lang";

interface Props {
  providerId: string;
  displayName: string;
  billingUrl: string | null;
  rows: readonly QuotaSnapshot[];
}

export function BillingLinkButton({ providerId, displayName, billingUrl, rows }: Props) {
  const target = billingLinkTarget(providerId, billingUrl, rows);
  if (!target) return null;
  const label = billingLinkLabel(providerId, displayName, rows);
  // A subscription's label holds the name the user typed: a long unbroken word
  // wraps anywhere inside the card rather than pushing past its edge.
  return (
    <button
      type="button"
      title={label}
      lang={langOf(label)}
      class="mt-2 block max-w-full cursor-pointer p-0 text-left text-xs wrap-anywhere hover:underline"
      style={{ color: "var(--accent)", background: "none", border: "none" }}
      onClick={() => void openInBrowser(target).catch((e) => console.error("openInBrowser failed:", e))}
      data-billing-link={target}
    >
      {label}
    </button>
  );
}
