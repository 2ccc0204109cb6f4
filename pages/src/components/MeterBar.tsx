// A horizontal bar filled to a percentage, coloured by its level. Its track has
// a colour of its own, visible on a card and on the blocks inside one.
import { clampPercent, meterColor } from "../lib/quotas";

export function MeterBar({ percent, height }: { percent: number | null; height: number }) {
  const fill = percent === null ? 0 : clampPercent(percent);
  return (
    <div class="w-full overflow-hidden rounded-full" style={{ height, background: "var(--meter-track)" }} data-meter-fill={fill}>
      {percent !== null && (
        <div class="h-full rounded-full" style={{ width: `${fill}%`, background: meterColor(percent) }} />
      )}
    </div>
  );
}
