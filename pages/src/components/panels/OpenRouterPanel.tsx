// OpenRouter: the month's spend, the balance and the account's lifetime figures.
import type { BillingSnapshot, QuotaSnapshot } from "../../ipc/records";
import { formatMoney } from "../../lib/format";
import { rowValue } from "../../lib/quotas";
import { BalanceDetail } from "../BalanceDetail";
import { BalanceFigure } from "../BalanceFigure";
import { PanelBlock } from "../PanelBlock";
import { Separator } from "../Separator";
import { EmptyPanelText } from "./EmptyPanelText";

export function OpenRouterPanel({ billing, rows }: { billing: BillingSnapshot | null; rows: readonly QuotaSnapshot[] }) {
  const cost = typeof billing?.cost_usd === "number" ? billing.cost_usd : undefined;
  const balance = rowValue(rows, "openrouter_balance");
  const usage = rowValue(rows, "openrouter_lifetime_usage");
  const credits = rowValue(rows, "openrouter_lifetime_credits");
  const figures = cost !== undefined || balance !== undefined;
  const lifetime = usage !== undefined || credits !== undefined;
  if (!figures && !lifetime) return <EmptyPanelText>暂无 OpenRouter 账户数据</EmptyPanelText>;
  const money = (n: number | undefined) => (n === undefined ? "—" : formatMoney(n));
  return (
    <PanelBlock>
      {figures && (
        <div class="grid grid-cols-2 gap-2">
          <BalanceFigure label="本月用量" value={money(cost)} />
          <BalanceFigure label="账户余额" value={money(balance)} />
        </div>
      )}
      {figures && lifetime && <Separator />}
      {lifetime && (
        <div class="flex flex-wrap gap-x-3">
          {usage !== undefined && <BalanceDetail label="历史消费" value={formatMoney(usage)} />}
          {credits !== undefined && <BalanceDetail label="历史充值" value={formatMoney(credits)} />}
        </div>
      )}
    </PanelBlock>
  );
}
