// A Codex device login that never completes: after the watcher's five minutes
// the panel shows the time-out. This file takes that long on purpose and runs
// on its own beside the others.
import { describe, expect, it } from "vitest";
import { EventTap } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";
import { CODEX_API_KEY_LOGIN, installFakeCodex } from "./loginFakes";

const suite = useBrowserSuite();
const WATCH_LIMIT_MS = 300_000;

describe("login panel time-out", () => {
  it(
    "a login that never arrives ends in the time-out text, the code box kept",
    async () => {
      const app = await suite.startApp({ homeFiles: CODEX_API_KEY_LOGIN });
      installFakeCodex(app.home);
      await app.waitForLog(/Provider refresh complete/);
      const tap = await EventTap.open(app);
      const { page } = await suite.open(app, { route: "/popup" });
      const panel = page.locator('[data-provider-id="codex"] [data-login-action="codex_device_auth"]');
      await panel.getByRole("button", { name: "我了解，继续切换" }).click();
      await panel.getByRole("button", { name: "连接套餐订阅" }).click();
      await panel.getByTestId("device-code-box").waitFor();

      await tap.waitFor("cli-login-timeout", 1, WATCH_LIMIT_MS + 20_000);
      expect(tap.text).toContain('data: "codex"');
      await panel.getByText("授权超时或未检测到登录，请重试或点击下方刷新").waitFor();
      expect(await panel.getByTestId("device-code-box").count()).toBe(1);
      tap.close();
    },
    WATCH_LIMIT_MS + 60_000,
  );
});
