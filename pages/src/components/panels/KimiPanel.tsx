// Kimi: the balance in CNY with its voucher and cash parts.
import type { QuotaSnapshot } from "../../ipc/records";
import { formatMoney } from "../../lib/format";
import { rowValue } from "../../lib/quotas";
import { BalanceDetail } from "../BalanceDetail";
import { BalanceHeader } from "../BalanceHeader";
import { Note } from "../Note";
import { PanelBlock } from "../PanelBlock";
import { Separator } from "../Separator";
import { EmptyPanelText } from "./EmptyPanelText";

export function KimiPanel({ rows }: { rows: readonly QuotaSnapshot[] }) {
  const balance = rowValue(rows, "kimi_balance_cny");
  if (balance === undefined) return <EmptyPanelText>官方接口未返回余额数据</EmptyPanelText>;
  const available = rowValue(rows, "kimi_is_available");
  const voucher = rowValue(rows, "kimi_voucher_cny");
  const cash = rowValue(rows, "kimi_cash_cny");
  return (
    <div class="flex flex-col gap-2">
      <PanelBlock>
        <BalanceHeader value={formatMoney(balance, "CNY")} available={available} />
        {(voucher !== undefined || cash !== undefined) && (
          <>
            <Separator />
            <div class="flex flex-wrap gap-x-3">
              {voucher !== undefined && <BalanceDetail label="代金券" value={formatMoney(voucher, "CNY")} />}
              {cash !== undefined && <BalanceDetail label="现金" value={formatMoney(cash, "CNY")} warning={cash < 0} />}
            </div>
          </>
        )}
      </PanelBlock>
      <Note>以上为账户余额；消费明细请前往官网查看（日账单次日 7:00 更新）。</Note>
    </div>
  );
}
