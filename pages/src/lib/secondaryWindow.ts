// Opening the dashboard and settings windows, centred on the popup's monitor.
import { hasNativeWindow } from "../ipc/transport";
import {
  createWebviewWindow,
  currentWindow,
  findWindow,
  monitorFromPoint,
  type Monitor,
  type PhysicalPosition,
  type WindowHandle,
} from "../ipc/shell";

export interface SecondaryWindow {
  label: string;
  route: string;
  title: string;
  width: number;
  height: number;
}

export const DASHBOARD_WINDOW: SecondaryWindow = {
  label: "dashboard",
  route: "/dashboard",
  title: "Ledgerlark — Dashboard",
  width: 1100,
  height: 700,
};

export const SETTINGS_WINDOW: SecondaryWindow = {
  label: "settings",
  route: "/settings",
  title: "Ledgerlark — Settings",
  width: 680,
  height: 560,
};

const MIN_WIDTH = 600;
const MIN_HEIGHT = 400;

/** The current window's centre in physical pixels, or null when it cannot be read. */
export async function popupCenter(): Promise<PhysicalPosition | null> {
  const [position, size] = await Promise.all([currentWindow.outerPosition(), currentWindow.outerSize()]);
  if (!position || !size) return null;
  return { x: position.x + size.width / 2, y: position.y + size.height / 2 };
}

/** The logical top-left that centres width × height in the monitor's work area. */
export function centerInWorkArea(monitor: Monitor, width: number, height: number): { x: number; y: number } {
  const scale = monitor.scaleFactor || 1;
  const left = monitor.workArea.position.x / scale;
  const top = monitor.workArea.position.y / scale;
  const areaWidth = monitor.workArea.size.width / scale;
  const areaHeight = monitor.workArea.size.height / scale;
  return {
    x: Math.round(left + Math.max(0, (areaWidth - width) / 2)),
    y: Math.round(top + Math.max(0, (areaHeight - height) / 2)),
  };
}

/** Where a window of that size is centred on the popup's monitor; null without a monitor. */
export async function centeredPosition(width: number, height: number): Promise<{ x: number; y: number } | null> {
  const center = await popupCenter();
  if (!center) return null;
  const monitor = await monitorFromPoint(center.x, center.y);
  return monitor ? centerInWorkArea(monitor, width, height) : null;
}

export async function centerOnPopupMonitor(window: WindowHandle, width: number, height: number): Promise<void> {
  const position = await centeredPosition(width, height);
  if (position) await window.setPosition(position.x, position.y);
}

/** Shows the window with that label, creating it on first use. */
export async function openSecondaryWindow({ label, route, title, width, height }: SecondaryWindow): Promise<void> {
  if (!hasNativeWindow()) {
    // A plain browser has no native windows: the route opens as a browser window.
    window.open(route, label);
    return;
  }
  await currentWindow.setAlwaysOnTop(false);
  let target = await findWindow(label);
  if (target) {
    await centerOnPopupMonitor(target, width, height);
  } else {
    const position = await centeredPosition(width, height);
    target = await createWebviewWindow({
      label,
      url: route,
      title,
      width,
      height,
      minWidth: Math.min(width, MIN_WIDTH),
      minHeight: Math.min(height, MIN_HEIGHT),
      decorations: true,
      alwaysOnTop: false,
      resizable: true,
      ...(position ?? {}),
    });
    if (!target) return;
    if (position) await target.setPosition(position.x, position.y);
  }
  await target.show();
  await target.unminimize();
  await target.setFocus();
}
