// The command-line login panel on the popup's Codex card, with a fake `codex`
// whose device login prints a code.
import { describe, expect, it } from "vitest";
import { EventTap, screenshot } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";
import { CODEX_API_KEY_LOGIN, DEVICE_CODE, completeCodexPlanLogin, installFakeCodex } from "./loginFakes";

const suite = useBrowserSuite();

describe("login panel", () => {
  it("shows the device code, keeps it through an unrelated refresh and ends the wait when the login arrives", async () => {
    const app = await suite.startApp({ homeFiles: CODEX_API_KEY_LOGIN });
    installFakeCodex(app.home);
    await app.waitForLog(/Provider refresh complete/);
    const tap = await EventTap.open(app);
    const { page } = await suite.open(app, { route: "/popup" });
    const sent: unknown[] = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/ipc/run_cli_login")) sent.push(r.postDataJSON());
    });

    const card = page.locator('[data-provider-id="codex"]');
    const panel = card.locator('[data-login-action="codex_device_auth"]');
    await panel.waitFor();
    // The CLI holds an API key: the start button shows only after the warning is accepted.
    expect(await panel.getByRole("button", { name: "连接套餐订阅" }).count()).toBe(0);
    await panel.getByRole("button", { name: "我了解，继续切换" }).click();
    await panel.getByRole("button", { name: "连接套餐订阅" }).click();

    const box = panel.getByTestId("device-code-box");
    await box.waitFor();
    expect(await box.innerText()).toContain(DEVICE_CODE);
    expect(sent).toEqual([{ action: "codex_device_auth", apiKey: null, force: true }]);
    expect(app.openedUrls()).toEqual([`${suite.services.url}/codex/device`]);
    await panel.getByRole("button", { name: "我已在网站完成授权，刷新" }).waitFor();
    await panel.getByText("已在浏览器打开授权页，请输入下方验证码。").waitFor();
    await card.scrollIntoViewIfNeeded();
    await screenshot(page, "login-panel-device-code");

    // Another provider's refresh sends the same event; the code and the wait stay.
    const before = tap.count("provider-data-updated");
    await app.invoke("refresh_provider", { providerId: "opencode" });
    await tap.waitFor("provider-data-updated", before + 1);
    await page.waitForTimeout(1500);
    expect(await box.innerText()).toContain(DEVICE_CODE);
    expect(await panel.getByRole("button", { name: "我已在网站完成授权，刷新" }).count()).toBe(1);

    // The login arrives: the watcher sees it, refreshes codex, and the wait ends.
    completeCodexPlanLogin(app.home);
    await tap.waitFor("provider-data-updated", before + 2, 15_000);
    await expect.poll(() => box.count(), { timeout: 10_000 }).toBe(0);
    await expect.poll(() => card.innerText(), { timeout: 10_000 }).toMatch(/已连接/);
    tap.close();
  });
});
