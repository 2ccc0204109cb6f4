// An icon button with the refresh symbol, named by `title`. While it spins it
// keeps the focus (aria-disabled) and ignores clicks.
import { inactiveWhile } from "../lib/inactive";
import { langOf } from "../lib/lang";
import { RefreshIcon } from "./RefreshIcon";

interface Props {
  onClick: () => void;
  spinning: boolean;
  size?: number;
  title?: string;
}

export function RefreshButton({ onClick, spinning, size = 12, title = "Refresh" }: Props) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      lang={langOf(title)}
      {...inactiveWhile(spinning, onClick)}
      class="inline-flex shrink-0 cursor-pointer items-center justify-center rounded p-1 transition hover:opacity-70 active:scale-90 aria-disabled:cursor-default"
      style={{
        color: spinning ? "var(--accent)" : "var(--text-secondary)",
        transform: spinning ? "scale(0.95)" : undefined,
      }}
    >
      <RefreshIcon size={size} spinning={spinning} />
    </button>
  );
}
