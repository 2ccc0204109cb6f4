// A credential scan that fails (no Secret Service, so the key it finds cannot be
// stored): the button that started it says why beside it and is ready again, and
// no row of the API Keys tab is left "Scanning…".
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { screenshot, screenshotOf, type RunningApp } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";
import { dataDbPath, runSql } from "./yearData.mjs";

const suite = useBrowserSuite();

// No Secret Service on the program's bus, and a key in the environment to store.
const NO_KEYRING = { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/ledgerlark-test-bus", OPENAI_API_KEY: "sk-proj-nobus0123456789" };

let started: Promise<{ app: RunningApp; error: string }> | null = null;
function start() {
  return (started ??= (async () => {
    const app = await suite.startApp({ env: NO_KEYRING });
    await app.waitForLog(/Provider refresh complete/, 60_000);
    const error = await app.invoke("run_auto_detect_all").then(
      () => "",
      (e: string) => e,
    );
    expect(error).not.toBe("");
    return { app, error };
  })());
}

/** Presses the scan button inside `where` and waits for its error there. */
async function scanAndFail(page: Page, where: string, button: string, error: string) {
  const place = page.locator(where);
  await place.getByRole("button", { name: button }).click();
  const shown = place.locator("[data-scan-error]");
  await shown.waitFor();
  expect((await shown.innerText()).trim()).toBe(`✗ Scan failed: ${error}`);
  return place;
}

describe("a scan that fails", () => {
  it("in the popup: the auto-detect card and the empty state each show the error and end 检测中…", async () => {
    const { app, error } = await start();
    const { page, console: lines } = await suite.open(app);
    await page.locator("[data-provider-id]").first().waitFor();
    const card = await scanAndFail(page, "[data-auto-detect]", "一键检测", error);
    expect(await card.getByRole("button", { name: "一键检测" }).isEnabled()).toBe(true);
    expect(await page.getByText("检测中…").count()).toBe(0);
    expect(lines).toContain(`run_auto_detect_all failed: ${error}`);
    await screenshotOf(card, "popup-scan-failed");

    runSql(dataDbPath(app), "UPDATE providers SET enabled = 0;");
    await page.reload();
    await page.locator("[data-empty-state]").waitFor();
    const empty = await scanAndFail(page, "[data-empty-state]", "一键检测", error);
    expect(await empty.getByRole("button", { name: "一键检测" }).isEnabled()).toBe(true);
    // Shown where it was asked for only.
    expect(await page.locator("[data-auto-detect] [data-scan-error]").count()).toBe(0);
    await screenshot(page, "popup-empty-scan-failed");
    runSql(dataDbPath(app), "UPDATE providers SET enabled = 1;");
  });

  it("on the API Keys tab: Re-scan shows the error, every row leaves Scanning… and the found key says it is not saved", async () => {
    const { app, error } = await start();
    const { page } = await suite.open(app, { route: "/settings", viewport: { width: 680, height: 900 } });
    const openai = page.locator('[data-credential-row="openai"]');
    await openai.getByText("⚠ Found · not saved").waitFor();
    await expect.poll(() => page.getByText("🔍 Scanning…").count()).toBe(0);

    const card = await scanAndFail(page, "[data-auto-detect]", "Re-scan", error);
    expect(await page.getByText("🔍 Scanning…").count()).toBe(0);
    expect(await card.getByRole("button", { name: "Re-scan" }).isEnabled()).toBe(true);
    // The rows show what the scan found: the key in the environment, kept unsaved.
    await openai.getByText("⚠ Found · not saved").waitFor();
    expect(await page.locator('[data-credential-row="cursor"]').getByText("— Not found").count()).toBe(1);
    await screenshot(page, "settings-api-keys-scan-failed");
  });
});
