// Why a credential scan failed, shown beside the control that started it.
export const SCAN_FAILED = "Scan failed";

/** "Scan failed: <the native side's text>", or the bare words when it gave none. */
export function scanErrorText(error: unknown): string {
  const text = String(error ?? "").trim();
  return text ? `${SCAN_FAILED}: ${text}` : SCAN_FAILED;
}

export function ScanError({ text }: { text: string }) {
  return (
    <div class="text-xs break-words" style={{ color: "var(--red)" }} data-scan-error>
      ✗ {text}
    </div>
  );
}
