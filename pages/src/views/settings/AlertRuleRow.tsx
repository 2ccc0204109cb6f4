// One alert rule: switch, its sentence around the threshold editor, the provider it
// is limited to, and delete for rules that may be deleted.
import type { AlertRule } from "../../ipc/records";
import { canDeleteRule, NO_BALANCE_NOTICE, ruleLabel, ruleSentence, watchesNoBalance } from "../../lib/alertRules";
import { ToggleSwitch } from "../../components/ToggleSwitch";
import { ThresholdEditor } from "./ThresholdEditor";

/** Selects a row's delete button. */
export const DELETE_CONTROL = "[data-delete]";

export function AlertRuleRow({
  rule,
  providerName,
  onToggle,
  onThreshold,
  onDelete,
}: {
  rule: AlertRule;
  /** The display name of the rule's provider (its id when the list has none). */
  providerName: string | null;
  onToggle: () => void;
  onThreshold: (threshold: number) => void;
  onDelete: () => void;
}) {
  const [before, after] = ruleSentence(rule.rule_type, rule.balance_currency);
  return (
    <li
      data-rule-id={rule.id}
      class="flex items-center gap-3 border-b px-3 py-2 last:border-b-0"
      style={{ background: "var(--bg-card)", borderColor: "var(--border-color)" }}
    >
      <ToggleSwitch checked={rule.enabled} onChange={onToggle} label={ruleLabel(rule, providerName)} />
      <div class="min-w-0 flex-1">
        <div class="text-sm" style={{ color: rule.enabled ? "var(--text-primary)" : "var(--text-muted)" }}>
          {before}
          <ThresholdEditor rule={rule} onUpdate={onThreshold} />
          {after}
        </div>
        {providerName && (
          <div class="text-xs" style={{ color: "var(--text-muted)" }}>
            Provider: {providerName}
          </div>
        )}
        {providerName && watchesNoBalance(rule) && (
          <div class="text-xs" data-no-balance style={{ color: "var(--text-secondary)" }}>
            {providerName} {NO_BALANCE_NOTICE}
          </div>
        )}
      </div>
      {canDeleteRule(rule) && (
        <button type="button" class="text-xs" style={{ color: "var(--red)" }} onClick={onDelete} data-delete>
          Delete
        </button>
      )}
    </li>
  );
}
