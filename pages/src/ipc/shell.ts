// The shell operations the pages use. Operations on "the current window" send no
// label: the native side knows the calling window from its token. In a plain
// browser (no native window) the window operations are skipped quietly.
import { hasNativeWindow, shell } from "./transport";

export interface PhysicalPosition {
  x: number;
  y: number;
}
export interface PhysicalSize {
  width: number;
  height: number;
}
export interface Monitor {
  position: PhysicalPosition;
  size: PhysicalSize;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
  scaleFactor: number;
}

export interface WebviewWindowOptions {
  label: string;
  url: string;
  title: string;
  width: number;
  height: number;
  minWidth: number;
  minHeight: number;
  decorations: boolean;
  alwaysOnTop: boolean;
  resizable: boolean;
  /** Logical pixels. */
  x?: number;
  y?: number;
}

/** Opens an address with the desktop's default handler (mailto:, tel:, http://, https://). */
export function openInBrowser(url: string): Promise<void> {
  return shell<null>("opener", "open_url", { url }).then(() => undefined);
}

async function windowOp<T>(operation: string, args: Record<string, unknown> = {}): Promise<T | null> {
  if (!hasNativeWindow()) return null;
  return shell<T>("window", operation, args);
}

export const currentWindow = {
  hide: () => windowOp<null>("hide"),
  setAlwaysOnTop: (value: boolean) => windowOp<null>("set_always_on_top", { value }),
  outerPosition: () => windowOp<PhysicalPosition>("outer_position"),
  outerSize: () => windowOp<PhysicalSize>("outer_size"),
  startDragging: () => windowOp<null>("start_dragging"),
};

/** A window other than the caller's, named by its label. */
export function windowByLabel(label: string) {
  return {
    label,
    setPosition: (x: number, y: number) => windowOp<null>("set_position", { label, x, y }),
    show: () => windowOp<null>("show", { label }),
    unminimize: () => windowOp<null>("unminimize", { label }),
    setFocus: () => windowOp<null>("set_focus", { label }),
  };
}
export type WindowHandle = ReturnType<typeof windowByLabel>;

/** The window with that label, or null when none exists. */
export async function findWindow(label: string): Promise<WindowHandle | null> {
  const labels = await windowOp<string[]>("get_all_windows");
  return labels?.includes(label) ? windowByLabel(label) : null;
}

/** Creates a web-view window; resolves once the shell reports it created. */
export async function createWebviewWindow(options: WebviewWindowOptions): Promise<WindowHandle | null> {
  if (!hasNativeWindow()) return null;
  await shell<null>("webview", "create_webview_window", { ...options });
  return windowByLabel(options.label);
}

/** The monitor that contains a screen point (physical pixels), or null. */
export function monitorFromPoint(x: number, y: number): Promise<Monitor | null> {
  return windowOp<Monitor | null>("monitor_from_point", { x, y }).then((m) => m ?? null);
}
