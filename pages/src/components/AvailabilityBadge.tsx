// Whether the account can be called: a value of at least 1 reads "可调用".
import { Badge, GREEN_TINT, LOW_BALANCE_TINT } from "./Badge";

export function AvailabilityBadge({ value }: { value: number }) {
  return value >= 1 ? (
    <Badge text="可调用" color="var(--green)" background={GREEN_TINT} />
  ) : (
    <Badge text="余额不足" color="var(--red)" background={LOW_BALANCE_TINT} />
  );
}
