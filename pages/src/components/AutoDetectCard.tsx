// The one-click scan for credentials and logins on this machine.
import { forwardRef } from "react";
import { CHINESE } from "../lib/lang";
import { AccentButton } from "./AccentButton";

export const DETECT_LABEL = "一键检测";
export const DETECTING_LABEL = "检测中…";

interface Props {
  onDetect: () => void;
  detecting: boolean;
  inactive: boolean;
}

/** The ref is the scan button's: focus goes there when what held it leaves the top of the popup. */
export const AutoDetectCard = forwardRef<HTMLButtonElement, Props>(function AutoDetectCard({ onDetect, detecting, inactive }, ref) {
  return (
    <div
      class="flex items-center justify-between gap-3 rounded-lg border px-3 py-2.5"
      style={{ background: "var(--bg-card)", borderColor: "var(--border-color)" }}
    >
      <div class="min-w-0" lang={CHINESE}>
        <div class="text-sm font-semibold">自动检测配置</div>
        <div class="text-[11px]" style={{ color: "var(--text-muted)" }}>
          扫描本地 CLI、环境变量与登录态
        </div>
      </div>
      <AccentButton ref={ref} onClick={onDetect} inactive={inactive}>
        {detecting ? DETECTING_LABEL : DETECT_LABEL}
      </AccentButton>
    </div>
  );
});
