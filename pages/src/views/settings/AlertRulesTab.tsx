// Alert rules: one row per rule, each change written back whole.
import { commandApi } from "../../ipc/commands";
import type { AlertRule } from "../../ipc/records";
import { AlertRuleRow } from "./AlertRuleRow";
import { useListTab } from "./useListTab";

const INTRO = "Alerts appear as desktop notifications and in the Popup banner.";
const CLOSING = "Default rules re-fire at most once per hour to avoid notification spam.";

export function AlertRulesTab() {
  const { list, loading, change } = useListTab<AlertRule>(commandApi.getAlertRules);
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
      <p class="mt-0 mb-3 text-xs" style={{ color: "var(--text-muted)" }}>
        {INTRO}
      </p>
      <ul class="m-0 list-none overflow-hidden rounded-lg border p-0" style={{ borderColor: "var(--border-color)" }}>
        {list.map((rule) => (
          <AlertRuleRow
            key={rule.id}
            rule={rule}
            onToggle={() => void change(() => commandApi.upsertAlertRule({ ...rule, enabled: !rule.enabled }))}
            onThreshold={(threshold) => void change(() => commandApi.upsertAlertRule({ ...rule, threshold }))}
            onDelete={() => void change(() => commandApi.deleteAlertRule(rule.id))}
          />
        ))}
      </ul>
      <p class="mt-3 mb-0 text-xs" style={{ color: "var(--text-muted)" }}>
        {CLOSING}
      </p>
    </div>
  );
}
