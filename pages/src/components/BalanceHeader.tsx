// An account balance with, when the service says so, whether it can be called.
import { AvailabilityBadge } from "./AvailabilityBadge";
import { BalanceFigure } from "./BalanceFigure";

export function BalanceHeader({ value, available }: { value: string; available: number | undefined }) {
  return (
    <div class="flex items-start justify-between gap-2">
      <BalanceFigure label="账户余额" value={value} />
      {available !== undefined && <AvailabilityBadge value={available} />}
    </div>
  );
}
