// What the popup shows when there is no provider record at all. When cards take
// its place while focus is in it (a scan found something), focus goes to `focusAfter`.
import type { RefObject } from "react";
import { useFocusOnLeave } from "../hooks/useFocusOnLeave";
import { CHINESE } from "../lib/lang";
import { AccentButton } from "./AccentButton";
import { DETECTING_LABEL, DETECT_LABEL } from "./AutoDetectCard";

interface Props {
  onDetect: () => void;
  detecting: boolean;
  onOpenSettings: () => void;
  focusAfter: RefObject<HTMLElement>;
}

export function EmptyState({ onDetect, detecting, onOpenSettings, focusAfter }: Props) {
  const root = useFocusOnLeave<HTMLDivElement>(focusAfter);
  return (
    <div ref={root} class="flex h-full flex-col items-center justify-center gap-2 px-6 py-8 text-center" data-empty-state>
      <div class="text-3xl" aria-hidden="true">
        🔑
      </div>
      <div class="text-sm font-semibold">No providers connected</div>
      <div class="text-xs" style={{ color: "var(--text-muted)" }}>
        Add your Anthropic, OpenAI, or Cursor credentials in Settings to start tracking costs.
      </div>
      <div class="mt-2 flex items-center gap-3">
        <AccentButton onClick={onDetect} inactive={detecting}>
          {detecting ? DETECTING_LABEL : DETECT_LABEL}
        </AccentButton>
        <button
          type="button"
          lang={CHINESE}
          class="cursor-pointer text-xs hover:underline"
          style={{ color: "var(--accent)", background: "none", border: "none" }}
          onClick={onOpenSettings}
        >
          打开 Settings
        </button>
      </div>
    </div>
  );
}
