// Zhipu: the pay-as-you-go balance in CNY with its gift, recharge and frozen parts.
import type { QuotaSnapshot } from "../../ipc/records";
import { formatMoney } from "../../lib/format";
import { rowValue } from "../../lib/quotas";
import { BalanceDetail } from "../BalanceDetail";
import { BalanceHeader } from "../BalanceHeader";
import { Note } from "../Note";
import { PanelBlock } from "../PanelBlock";
import { Separator } from "../Separator";
import { EmptyPanelText } from "./EmptyPanelText";

const PARTS = [
  { type: "zhipu_give_cny", label: "赠金" },
  { type: "zhipu_recharge_cny", label: "充值" },
  { type: "zhipu_frozen_cny", label: "冻结" },
];

export function ZhipuPanel({ rows }: { rows: readonly QuotaSnapshot[] }) {
  const balance = rowValue(rows, "zhipu_balance_cny");
  if (balance === undefined) return <EmptyPanelText>未能读取账户余额，请刷新或前往财务总览查看</EmptyPanelText>;
  const available = rowValue(rows, "zhipu_is_available");
  const parts = PARTS.map((p) => ({ ...p, value: rowValue(rows, p.type) }));
  return (
    <div class="flex flex-col gap-2">
      <PanelBlock>
        <BalanceHeader value={formatMoney(balance, "CNY")} available={available} />
        {parts.some((p) => p.value !== undefined) && (
          <>
            <Separator />
            <div class="flex flex-wrap gap-x-3">
              {parts.map((p) =>
                p.value !== undefined && p.value > 0 ? (
                  <BalanceDetail key={p.type} label={p.label} value={formatMoney(p.value, "CNY")} />
                ) : null,
              )}
            </div>
          </>
        )}
      </PanelBlock>
      <Note>标准 API 按量计费余额；消费明细请前往官网财务总览。</Note>
    </div>
  );
}
