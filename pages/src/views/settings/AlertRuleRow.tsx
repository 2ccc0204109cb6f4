// One alert rule: switch, its sentence around the threshold editor, the provider it
// is limited to, and delete for rules that may be deleted.
import type { AlertRule } from "../../ipc/records";
import { canDeleteRule, ruleSentence } from "../../lib/alertRules";
import { ToggleSwitch } from "../../components/ToggleSwitch";
import { ThresholdEditor } from "./ThresholdEditor";

export function AlertRuleRow({
  rule,
  onToggle,
  onThreshold,
  onDelete,
}: {
  rule: AlertRule;
  onToggle: () => void;
  onThreshold: (threshold: number) => void;
  onDelete: () => void;
}) {
  const [before, after] = ruleSentence(rule.rule_type);
  return (
    <li
      data-rule-id={rule.id}
      class="flex items-center gap-3 border-b px-3 py-2 last:border-b-0"
      style={{ background: "var(--bg-card)", borderColor: "var(--border-color)" }}
    >
      <ToggleSwitch checked={rule.enabled} onChange={onToggle} label={rule.rule_type} />
      <div class="min-w-0 flex-1">
        <div class="text-sm" style={{ color: rule.enabled ? "var(--text-primary)" : "var(--text-muted)" }}>
          {before}
          <ThresholdEditor rule={rule} onUpdate={onThreshold} />
          {after}
        </div>
        {rule.provider_id && (
          <div class="text-xs" style={{ color: "var(--text-muted)" }}>
            Provider: {rule.provider_id}
          </div>
        )}
      </div>
      {canDeleteRule(rule) && (
        <button type="button" class="text-xs" style={{ color: "var(--red)" }} onClick={onDelete}>
          Delete
        </button>
      )}
    </li>
  );
}
