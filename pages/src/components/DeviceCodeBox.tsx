// The device code of a Codex login, with copy and a link to the page it is typed into.
import { openInBrowser } from "../ipc/shell";
import { CODEX_DEVICE_PAGE } from "../lib/sites";
import { CHINESE, ENGLISH } from "../lib/lang";

export function DeviceCodeBox({ code }: { code: string }) {
  const copy = () => {
    // A clipboard that refuses is not worth a message.
    navigator.clipboard?.writeText(code).catch(() => {});
  };
  return (
    <div
      data-testid="device-code-box"
      lang={CHINESE}
      class="rounded-lg p-3"
      style={{ border: "2px solid var(--accent)", background: "var(--bg-card)" }}
    >
      <div class="text-[10px] font-semibold tracking-wide uppercase" style={{ color: "var(--accent)" }}>
        浏览器验证码
      </div>
      <div class="mt-1 text-xs" style={{ color: "var(--text-secondary)" }}>
        在已打开的授权页输入下方验证码（15 分钟内有效）：
      </div>
      <div lang={ENGLISH} class="my-2 font-mono text-2xl font-bold select-text" style={{ letterSpacing: "0.2em" }}>
        {code}
      </div>
      <div class="flex items-center gap-3">
        <button
          type="button"
          class="rounded-md border px-2 py-0.5 text-xs"
          style={{ borderColor: "var(--border-color)", color: "var(--text-primary)" }}
          onClick={copy}
        >
          复制
        </button>
        <button
          type="button"
          class="text-xs"
          style={{ color: "var(--accent)" }}
          onClick={() => void openInBrowser(CODEX_DEVICE_PAGE).catch(() => {})}
        >
          打开授权页 →
        </button>
      </div>
    </div>
  );
}
