// Zhipu: the pay-as-you-go balance with its gift, recharge and frozen parts, in
// the platform's currency (CNY from BigModel, USD from Z.ai).
import type { QuotaSnapshot } from "../../ipc/records";
import { formatMoney } from "../../lib/format";
import { balanceCurrency, rowValue } from "../../lib/quotas";
import { BalanceDetail } from "../BalanceDetail";
import { BalanceHeader } from "../BalanceHeader";
import { Note } from "../Note";
import { PanelBlock } from "../PanelBlock";
import { Separator } from "../Separator";
import { EmptyPanelText } from "./EmptyPanelText";

const PARTS = [
  { part: "give", label: "赠金" },
  { part: "recharge", label: "充值" },
  { part: "frozen", label: "冻结" },
];

export function ZhipuPanel({ rows }: { rows: readonly QuotaSnapshot[] }) {
  const currency = balanceCurrency(rows, "zhipu_balance_");
  if (currency === undefined) return <EmptyPanelText>未能读取账户余额，请刷新或前往财务总览查看</EmptyPanelText>;
  const code = currency.toLowerCase();
  const balance = rowValue(rows, `zhipu_balance_${code}`) as number;
  const available = rowValue(rows, "zhipu_is_available");
  const parts = PARTS.map((p) => ({ ...p, type: `zhipu_${p.part}_${code}`, value: rowValue(rows, `zhipu_${p.part}_${code}`) }));
  return (
    <div class="flex flex-col gap-2">
      <PanelBlock>
        <BalanceHeader value={formatMoney(balance, currency)} available={available} />
        {parts.some((p) => p.value !== undefined) && (
          <>
            <Separator />
            <div class="flex flex-wrap gap-x-3">
              {parts.map((p) =>
                p.value !== undefined && p.value > 0 ? (
                  <BalanceDetail key={p.type} label={p.label} value={formatMoney(p.value, currency)} />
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
