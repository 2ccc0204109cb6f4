// Codex CLI: the plan windows, or the plan's state, or the way to connect a
// plan; then the totals of the local logs and the billing link.
import type { QuotaSnapshot } from "../../ipc/records";
import { codexAuthMode, codexPlanName, isApiKeyMode } from "../../lib/quotas";
import { BillingLinkButton } from "../BillingLinkButton";
import { LOCAL_USAGE_NOTE_CLI, LocalUsageStats } from "../LocalUsageStats";
import { LoginPanelSlot } from "../LoginPanelSlot";
import { Note } from "../Note";
import { PanelBlock } from "../PanelBlock";
import { SectionLabel } from "../SectionLabel";
import { PlanWindows, presentWindows } from "../PlanWindows";
import { langOf } from "../../lib/lang";

const WINDOWS = [
  { type: "codex_five_hour", label: "5 小时窗口" },
  { type: "codex_seven_day", label: "7 天窗口" },
  { type: "codex_monthly", label: "每月使用上限" },
  { type: "codex_secondary", label: "周期额度" },
];

interface Props {
  rows: readonly QuotaSnapshot[];
  billingUrl: string | null;
  displayName?: string;
}

function PlanLine({ children }: { children: string }) {
  return (
    <div lang={langOf(children)} class="mb-1 text-xs" style={{ color: "var(--text-secondary)" }}>
      {children}
    </div>
  );
}

export function CodexPanel({ rows, billingUrl, displayName = "Codex CLI" }: Props) {
  const mode = codexAuthMode(rows);
  const plan = codexPlanName(rows);
  const apiKey = isApiKeyMode(mode);
  let plans;
  if (presentWindows(rows, WINDOWS).length > 0) {
    plans = (
      <>
        {plan && <PlanLine>{`${plan} 套餐 · 以下为官方套餐消耗（与下方本地日志独立）`}</PlanLine>}
        <PlanWindows rows={rows} windows={WINDOWS} />
      </>
    );
  } else if (mode === "chatgpt") {
    plans = (
      <>
        <PlanLine>{`${plan ? `${plan} 套餐` : "套餐订阅"} · 已连接`}</PlanLine>
        <Note>套餐额度拉取中或暂不可用，请稍后刷新。</Note>
      </>
    );
  } else {
    plans = (
      <>
        <LoginPanelSlot providerId="codex" />
        {apiKey && <Note>CLI 当前为 API Key 模式；下方为本地日志统计。</Note>}
      </>
    );
  }
  return (
    <div>
      <PanelBlock>
        <SectionLabel>套餐额度</SectionLabel>
        {plans}
        <LocalUsageStats
          providerId="codex"
          rows={rows}
          embedded
          showCost={apiKey}
          titlePrefix="本地 CLI"
          note={LOCAL_USAGE_NOTE_CLI}
        />
      </PanelBlock>
      <BillingLinkButton providerId="codex" displayName={displayName} billingUrl={billingUrl} rows={rows} />
    </div>
  );
}
