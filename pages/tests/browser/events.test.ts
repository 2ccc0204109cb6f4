// A command's error text and an event's re-read, as the page sees them.
import { describe, expect, it } from "vitest";
import { EventTap } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";

const suite = useBrowserSuite();

describe("commands and events", () => {
  it("a command's error text reaches the page unchanged", async () => {
    // No Secret Service answers: storing the key found in the environment fails.
    const app = await suite.startApp({
      env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus", OPENAI_API_KEY: "sk-proj-nobus0123456789" },
    });
    let expected = "";
    await app.invoke("run_auto_detect_all").catch((e: string) => (expected = e));
    expect(expected).not.toBe("");

    const { page, console } = await suite.open(app);
    await page.getByRole("button", { name: "一键检测" }).click();
    await expect.poll(() => console.find((l) => l.startsWith("run_auto_detect_all failed:"))).toBe(
      `run_auto_detect_all failed: ${expected}`,
    );
  });

  it("provider-data-updated re-reads the providers once", async () => {
    const app = await suite.startApp();
    await app.waitForLog(/Provider refresh complete/);
    const { page } = await suite.open(app);
    await page.waitForSelector("[data-provider-id]");
    let reads = 0;
    page.on("request", (r) => {
      if (r.url().endsWith("/ipc/fetch_all_providers")) reads++;
    });
    const tap = await EventTap.open(app);
    // OpenCode is fetched even without a key, so its refresh always reports.
    await app.invoke("refresh_provider", { providerId: "opencode" });
    await tap.waitFor("provider-data-updated");
    await expect.poll(() => reads).toBe(1);
    await page.waitForTimeout(800);
    expect(reads).toBe(1);
    tap.close();
  });

  it("two clicks during one refresh start one command", async () => {
    const app = await suite.startApp();
    const { page } = await suite.open(app);
    await page.waitForSelector("[data-provider-id]");
    let refreshes = 0;
    page.on("request", (r) => {
      if (r.url().endsWith("/ipc/refresh_all_providers")) refreshes++;
    });
    const button = page.getByTitle("Refresh all providers");
    await button.dblclick();
    await expect.poll(() => button.isEnabled(), { timeout: 20_000 }).toBe(true);
    expect(refreshes).toBe(1);
  });
});
