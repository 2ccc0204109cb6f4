// Alert rules: one row per rule, each change written back whole.
import { useMemo, useRef } from "react";
import { useProviders } from "../../hooks/data";
import { useRemovalFocus } from "../../hooks/useRemovalFocus";
import { commandApi } from "../../ipc/commands";
import type { AlertRule } from "../../ipc/records";
import { AlertRuleRow, DELETE_CONTROL } from "./AlertRuleRow";
import { useListTab } from "./useListTab";

const INTRO = "Alerts appear as desktop notifications and in the Popup banner.";
// When each kind of rule fires again (the native evaluation decides).
const CLOSING =
  "A rule alerts once, at the first refresh that meets it; dismissing the alert does not arm it again. " +
  "A token usage rule is armed again once usage falls back below its threshold, a balance rule once the " +
  "balance has been back above it, and a spike rule after a day without a spike; the monthly budget " +
  "alerts once each month.";

export function AlertRulesTab() {
  const { list, loading, change } = useListTab<AlertRule>(commandApi.getAlertRules);
  const { data: providers } = useProviders();
  const names = useMemo(() => new Map(providers.map((p) => [p.provider_id, p.display_name])), [providers]);
  // With no rule left, focus goes to the tab's opening line.
  const intro = useRef<HTMLParagraphElement>(null);
  const rows = useRemovalFocus<HTMLUListElement>(list, intro);
  if (loading)
    return (
      <div class="flex flex-col gap-2">
        {[0, 1, 2, 3].map((i) => (
          <div key={i} class="h-12 animate-pulse rounded-lg" style={{ background: "var(--bg-secondary)" }} />
        ))}
      </div>
    );
  return (
    <div>
      <p ref={intro} tabIndex={-1} class="mt-0 mb-3 text-xs" style={{ color: "var(--text-muted)" }}>
        {INTRO}
      </p>
      <ul ref={rows.list} class="m-0 list-none overflow-hidden rounded-lg border p-0" style={{ borderColor: "var(--border-color)" }}>
        {list.map((rule, i) => (
          <AlertRuleRow
            key={rule.id}
            rule={rule}
            providerName={rule.provider_id && (names.get(rule.provider_id) ?? rule.provider_id)}
            onToggle={() => void change(() => commandApi.upsertAlertRule({ ...rule, enabled: !rule.enabled }))}
            onThreshold={(threshold) => void change(() => commandApi.upsertAlertRule({ ...rule, threshold }))}
            onDelete={() => {
              rows.removing(i, DELETE_CONTROL);
              void change(() => commandApi.deleteAlertRule(rule.id));
            }}
          />
        ))}
      </ul>
      <p class="mt-3 mb-0 text-xs" style={{ color: "var(--text-muted)" }}>
        {CLOSING}
      </p>
    </div>
  );
}
