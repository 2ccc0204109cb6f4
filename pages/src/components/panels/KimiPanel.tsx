// Kimi: the balance with its voucher and cash parts, in the currency of the
// address that answered (CNY from the China address, USD from the international one).
import type { QuotaSnapshot } from "../../ipc/records";
import { formatMoney } from "../../lib/format";
import { balanceCurrency, rowValue } from "../../lib/quotas";
import { BalanceDetail } from "../BalanceDetail";
import { BalanceHeader } from "../BalanceHeader";
import { Note } from "../Note";
import { PanelBlock } from "../PanelBlock";
import { Separator } from "../Separator";
import { EmptyPanelText } from "./EmptyPanelText";

export function KimiPanel({ rows }: { rows: readonly QuotaSnapshot[] }) {
  const currency = balanceCurrency(rows, "kimi_balance_");
  if (currency === undefined) return <EmptyPanelText>官方接口未返回余额数据</EmptyPanelText>;
  const code = currency.toLowerCase();
  const balance = rowValue(rows, `kimi_balance_${code}`) as number;
  const available = rowValue(rows, "kimi_is_available");
  const voucher = rowValue(rows, `kimi_voucher_${code}`);
  const cash = rowValue(rows, `kimi_cash_${code}`);
  return (
    <div class="flex flex-col gap-2">
      <PanelBlock>
        <BalanceHeader value={formatMoney(balance, currency)} available={available} />
        {(voucher !== undefined || cash !== undefined) && (
          <>
            <Separator />
            <div class="flex flex-wrap gap-x-3">
              {voucher !== undefined && <BalanceDetail label="代金券" value={formatMoney(voucher, currency)} />}
              {cash !== undefined && <BalanceDetail label="现金" value={formatMoney(cash, currency)} warning={cash < 0} />}
            </div>
          </>
        )}
      </PanelBlock>
      <Note>以上为账户余额；消费明细请前往官网查看（日账单次日 7:00 更新）。</Note>
    </div>
  );
}
