// A horizontal bar filled to a percentage, coloured by its level.
import { clampPercent, meterColor } from "../lib/quotas";

export function MeterBar({ percent, height, track }: { percent: number | null; height: number; track: string }) {
  const fill = percent === null ? 0 : clampPercent(percent);
  return (
    <div class="w-full overflow-hidden rounded-full" style={{ height, background: track }} data-meter-fill={fill}>
      {percent !== null && (
        <div class="h-full rounded-full" style={{ width: `${fill}%`, background: meterColor(percent) }} />
      )}
    </div>
  );
}
