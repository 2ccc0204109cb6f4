// A Codex device login that never completes: once the watcher gives up the panel
// shows the time-out. The program's test set-up shortens the watcher's five
// minutes to a few seconds; the pending answer tells the panel.
import { describe, expect, it } from "vitest";
import { EventTap } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";
import { CODEX_API_KEY_LOGIN, installFakeCodex } from "./loginFakes";

const suite = useBrowserSuite();
const WATCH_LIMIT_SECONDS = 4;
const WATCH_LIMIT_MS = WATCH_LIMIT_SECONDS * 1000;

describe("login panel time-out", () => {
  it(
    "a login that never arrives ends in the time-out text, the code box kept",
    async () => {
      const app = await suite.startApp({
        homeFiles: CODEX_API_KEY_LOGIN,
        env: { LEDGERLARK_TEST_LOGIN_WATCH_SECONDS: String(WATCH_LIMIT_SECONDS) },
      });
      installFakeCodex(app.home);
      await app.waitForLog(/Provider refresh complete/);
      const tap = await EventTap.open(app);
      const { page } = await suite.open(app, { route: "/popup" });
      const panel = page.locator('[data-provider-id="codex"] [data-login-action="codex_device_auth"]');
      await panel.getByRole("button", { name: "我了解，继续切换" }).click();
      const started = page.waitForResponse((r) => r.url().endsWith("/ipc/run_cli_login"));
      await panel.getByRole("button", { name: "连接套餐订阅" }).click();
      await panel.getByTestId("device-code-box").waitFor();
      expect((await (await started).json()).ok.watch_limit_ms).toBe(WATCH_LIMIT_MS);

      await tap.waitFor("cli-login-timeout", 1, WATCH_LIMIT_MS + 20_000);
      expect(tap.text).toContain('data: "codex"');
      await panel.getByText("授权超时或未检测到登录，请重试或点击下方刷新").waitFor();
      expect(await panel.getByTestId("device-code-box").count()).toBe(1);
      tap.close();
    },
    WATCH_LIMIT_MS + 60_000,
  );
});
