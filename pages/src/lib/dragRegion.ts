// An element carrying the window-drag attribute moves its window when pressed
// with the primary button (not on a control inside it).
import { currentWindow } from "../ipc/shell";

export const DRAG_ATTRIBUTE = "data-window-drag";
const CONTROLS = "button, a, input, select, textarea, [role=button]";

function onMouseDown(event: MouseEvent) {
  if (event.button !== 0 || !(event.target instanceof Element)) return;
  if (!event.target.closest(`[${DRAG_ATTRIBUTE}]`) || event.target.closest(CONTROLS)) return;
  event.preventDefault();
  currentWindow.startDragging().catch((e) => console.error("start_dragging failed:", e));
}

export function installDragRegions(): () => void {
  window.addEventListener("mousedown", onMouseDown);
  return () => window.removeEventListener("mousedown", onMouseDown);
}
