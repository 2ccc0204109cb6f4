// DeepSeek: one balance block per currency with its granted and topped-up parts.
import type { QuotaSnapshot } from "../../ipc/records";
import { formatMoney } from "../../lib/format";
import { rowValue } from "../../lib/quotas";
import { BalanceDetail } from "../BalanceDetail";
import { BalanceHeader } from "../BalanceHeader";
import { Note } from "../Note";
import { PanelBlock } from "../PanelBlock";
import { Separator } from "../Separator";
import { EmptyPanelText } from "./EmptyPanelText";

const BALANCE_PREFIX = "deepseek_balance_";

interface Balance {
  type: string;
  value: number;
  currency: string;
  granted?: number;
  toppedUp?: number;
}

export function deepseekBalances(rows: readonly QuotaSnapshot[]): Balance[] {
  return rows
    .filter((r) => r.quota_type.startsWith(BALANCE_PREFIX) && typeof r.used === "number")
    .map((r) => ({
      type: r.quota_type,
      value: r.used as number,
      // The row is named after the reply's three-letter code.
      currency: r.quota_type.slice(BALANCE_PREFIX.length).toUpperCase(),
      granted: rowValue(rows, r.quota_type.replace("balance_", "granted_")),
      toppedUp: rowValue(rows, r.quota_type.replace("balance_", "topped_up_")),
    }));
}

export function DeepSeekPanel({ rows }: { rows: readonly QuotaSnapshot[] }) {
  const balances = deepseekBalances(rows);
  if (balances.length === 0) return <EmptyPanelText>官方接口未返回余额数据</EmptyPanelText>;
  const available = rowValue(rows, "deepseek_is_available");
  return (
    <div class="flex flex-col gap-2">
      {balances.map((b) => (
        <PanelBlock key={b.type}>
          <BalanceHeader value={formatMoney(b.value, b.currency)} available={available} />
          {(b.granted !== undefined || b.toppedUp !== undefined) && (
            <>
              <Separator />
              <div class="flex flex-wrap gap-x-3">
                {b.granted !== undefined && <BalanceDetail label="赠金" value={formatMoney(b.granted, b.currency)} />}
                {b.toppedUp !== undefined && <BalanceDetail label="充值" value={formatMoney(b.toppedUp, b.currency)} />}
              </div>
            </>
          )}
        </PanelBlock>
      ))}
      <Note>以上为账户余额；消费明细请前往官网查看。</Note>
    </div>
  );
}
