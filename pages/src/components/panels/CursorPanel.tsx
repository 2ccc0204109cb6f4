// Cursor: the plan's included usage, API and Auto + Composer.
import type { QuotaSnapshot } from "../../ipc/records";
import { formatResetTime } from "../../lib/format";
import { findRow } from "../../lib/quotas";
import { CursorUsageRow } from "../CursorUsageRow";
import { PanelBlock } from "../PanelBlock";
import { EmptyPanelText } from "./EmptyPanelText";
import { langOf } from "../../lib/lang";

const num = (v: number | null) => (typeof v === "number" ? v : null);

export function CursorPanel({ rows }: { rows: readonly QuotaSnapshot[] }) {
  const api = findRow(rows, "cursor_api");
  const auto = findRow(rows, "cursor_auto");
  if (!api && !auto) return <EmptyPanelText>官方接口未返回 Included Usage 数据</EmptyPanelText>;
  const reset = formatResetTime(api?.resets_at) || formatResetTime(auto?.resets_at);
  return (
    <PanelBlock>
      <div class="mb-1 flex items-baseline justify-between gap-2">
        <span class="text-xs font-semibold">Included Usage</span>
        {reset && (
          <span lang={langOf(reset)} class="truncate text-[10px]" style={{ color: "var(--text-muted)" }}>
            {reset}
          </span>
        )}
      </div>
      {api && <CursorUsageRow label="API" tokens={num(api.used)} percent={num(api.limit_val)} />}
      {auto && <CursorUsageRow label="Auto + Composer" tokens={num(auto.used)} percent={num(auto.limit_val)} />}
    </PanelBlock>
  );
}
