// An icon button with the refresh symbol, disabled while it spins.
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
      disabled={spinning}
      onClick={onClick}
      class="inline-flex shrink-0 cursor-pointer items-center justify-center rounded p-1 transition hover:opacity-70 active:scale-90 disabled:cursor-default"
      style={{
        color: spinning ? "var(--accent)" : "var(--text-secondary)",
        transform: spinning ? "scale(0.95)" : undefined,
      }}
    >
      <RefreshIcon size={size} spinning={spinning} />
    </button>
  );
}
