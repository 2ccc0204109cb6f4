// OpenCode's billing page address as the user may type it.
import { OPENCODE_CONSOLE } from "./sites";

/** Trimmed; a bare workspace id ("wrk_…") becomes that workspace's billing page. */
export function normalizeOpencodeBillingUrl(text: string | null | undefined): string {
  const trimmed = (text ?? "").trim();
  if (trimmed.startsWith("wrk_")) return `${OPENCODE_CONSOLE}/workspace/${trimmed}/billing`;
  return trimmed;
}
