// The dashboard's navigation column: the two tabs and the CSV export.
import { inactiveWhile } from "../lib/inactive";

export type DashboardTab = "providers" | "alerts";
export const DASHBOARD_TABS: readonly DashboardTab[] = ["providers", "alerts"];
const ACTIVE_TAB_TINT = "rgba(99,102,241,0.1)";

interface Props {
  tab: DashboardTab;
  onSelect: (tab: DashboardTab) => void;
  exporting: boolean;
  onExport: () => void;
}

const capitalised = (t: string) => t.charAt(0).toUpperCase() + t.slice(1);

export function DashboardNav({ tab, onSelect, exporting, onExport }: Props) {
  return (
    <nav
      class="flex w-48 shrink-0 flex-col border-r"
      style={{ background: "var(--bg-secondary)", borderColor: "var(--border-color)" }}
    >
      <div class="px-4 py-4 text-base font-semibold">Ledgerlark</div>
      <div class="flex flex-col gap-1 px-2">
        {DASHBOARD_TABS.map((t) => (
          <button
            key={t}
            type="button"
            aria-current={t === tab ? "page" : undefined}
            class={`cursor-pointer rounded-md px-3 py-1.5 text-left text-sm ${t === tab ? "font-semibold" : ""}`}
            style={{
              color: t === tab ? "var(--accent)" : "var(--text-secondary)",
              background: t === tab ? ACTIVE_TAB_TINT : "none",
              border: "none",
            }}
            onClick={() => onSelect(t)}
          >
            {capitalised(t)}
          </button>
        ))}
      </div>
      <div class="mt-auto border-t p-2" style={{ borderColor: "var(--border-color)" }}>
        <button
          type="button"
          class="w-full cursor-pointer rounded-md px-3 py-1.5 text-left text-xs aria-disabled:cursor-default aria-disabled:opacity-60"
          style={{ color: "var(--text-secondary)", background: "none", border: "none" }}
          {...inactiveWhile(exporting, onExport)}
        >
          {exporting ? (
            "Exporting…"
          ) : (
            <>
              <span aria-hidden="true">📊 </span>Export CSV (30 days)
            </>
          )}
        </button>
      </div>
    </nav>
  );
}
