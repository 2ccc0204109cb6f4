// Claude Code: the plan's 5-hour and 7-day windows (or the way to connect the
// plan), then the totals of the local logs.
import type { QuotaSnapshot } from "../../ipc/records";
import { LOCAL_USAGE_NOTE_CLI, LocalUsageStats } from "../LocalUsageStats";
import { LoginPanelSlot } from "../LoginPanelSlot";
import { PanelBlock } from "../PanelBlock";
import { SectionLabel } from "../SectionLabel";
import { PlanWindows, presentWindows } from "../PlanWindows";

const WINDOWS = [
  { type: "claude_code_five_hour", label: "5 小时窗口" },
  { type: "claude_code_seven_day", label: "7 天窗口" },
];

export function ClaudeCodePanel({ rows }: { rows: readonly QuotaSnapshot[] }) {
  return (
    <PanelBlock>
      <SectionLabel>套餐额度</SectionLabel>
      {presentWindows(rows, WINDOWS).length > 0 ? (
        <PlanWindows rows={rows} windows={WINDOWS} />
      ) : (
        <LoginPanelSlot providerId="claude_code" />
      )}
      <LocalUsageStats
        providerId="claude_code"
        rows={rows}
        embedded
        showCost={false}
        titlePrefix="本地 CLI"
        note={LOCAL_USAGE_NOTE_CLI}
      />
    </PanelBlock>
  );
}
