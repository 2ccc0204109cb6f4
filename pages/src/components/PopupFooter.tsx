// The popup's footer: settings, refresh-all with the connected count, dashboard.
import { GearIcon } from "./GearIcon";
import { OpenWindowIcon } from "./OpenWindowIcon";
import { RefreshButton } from "./RefreshButton";

interface Props {
  connected: number;
  total: number;
  refreshing: boolean;
  onRefreshAll: () => void;
  onOpenSettings: () => void;
  onOpenDashboard: () => void;
}

const TEXT_BUTTON = "inline-flex cursor-pointer items-center gap-1 text-xs hover:opacity-70";

export function PopupFooter({ connected, total, refreshing, onRefreshAll, onOpenSettings, onOpenDashboard }: Props) {
  return (
    <footer
      class="flex shrink-0 items-center justify-between gap-2 border-t px-3 py-2"
      style={{ background: "var(--bg-secondary)", borderColor: "var(--border-color)", color: "var(--text-secondary)" }}
    >
      <button type="button" class={TEXT_BUTTON} style={{ color: "inherit", background: "none", border: "none" }} onClick={onOpenSettings}>
        <GearIcon />
        Settings
      </button>
      <div class="flex items-center gap-1 text-xs">
        <RefreshButton onClick={onRefreshAll} spinning={refreshing} size={13} title="Refresh all providers" />
        <span data-connected-count>
          {connected}/{total} connected
        </span>
      </div>
      <button type="button" class={TEXT_BUTTON} style={{ color: "inherit", background: "none", border: "none" }} onClick={onOpenDashboard}>
        <OpenWindowIcon />
        Dashboard
      </button>
    </footer>
  );
}
