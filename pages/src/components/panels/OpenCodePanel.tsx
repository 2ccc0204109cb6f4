// OpenCode: the totals of the local logs, whether the Zen key was accepted, and
// a hint to set the workspace billing page.
import type { QuotaSnapshot } from "../../ipc/records";
import { isWorkspaceBillingUrl } from "../../lib/billingLinks";
import { rowValue } from "../../lib/quotas";
import { Badge, GREEN_TINT } from "../Badge";
import { LOCAL_USAGE_NOTE_OPENCODE, LocalUsageStats } from "../LocalUsageStats";
import { Note } from "../Note";
import { PanelBlock } from "../PanelBlock";

export function OpenCodePanel({ rows, billingUrl }: { rows: readonly QuotaSnapshot[]; billingUrl: string | null }) {
  const keyValid = rowValue(rows, "opencode_key_valid");
  return (
    <div class="flex flex-col gap-1.5">
      <PanelBlock>
        <LocalUsageStats providerId="opencode" rows={rows} embedded showZenCost note={LOCAL_USAGE_NOTE_OPENCODE} />
      </PanelBlock>
      {keyValid !== undefined && keyValid >= 1 && (
        <div>
          <Badge text="API Key 已验证" color="var(--green)" background={GREEN_TINT} />
        </div>
      )}
      {!isWorkspaceBillingUrl(billingUrl) && <Note>可在 Settings → OpenCode 填写 Billing 页面 URL 以便一键打开账单。</Note>}
    </div>
  );
}
