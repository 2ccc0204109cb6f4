import { describe, expect, it } from "vitest";
import type { Monitor } from "../ipc/shell";
import { centerInWorkArea } from "./secondaryWindow";

function monitor(x: number, y: number, width: number, height: number, scaleFactor: number): Monitor {
  return {
    position: { x, y },
    size: { width, height },
    workArea: { position: { x, y }, size: { width, height } },
    scaleFactor,
  };
}

describe("centerInWorkArea", () => {
  it.each([
    ["scale 1", monitor(0, 0, 1920, 1080, 1), 1100, 700, { x: 410, y: 190 }],
    ["scale 2, panel strut", monitor(0, 100, 3024, 1840, 2), 1100, 700, { x: 206, y: 160 }],
    ["second monitor to the right", monitor(1920, 0, 2560, 1440, 1), 680, 560, { x: 2860, y: 440 }],
    ["work area smaller than the window", monitor(0, 50, 800, 600, 1), 1100, 700, { x: 0, y: 50 }],
    ["fractional scale rounds", monitor(0, 0, 2880, 1800, 1.5), 1100, 700, { x: 410, y: 250 }],
  ])("%s", (_, m, w, h, expected) => {
    expect(centerInWorkArea(m, w, h)).toEqual(expected);
  });
});
