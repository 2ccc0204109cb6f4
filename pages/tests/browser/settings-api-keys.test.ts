// The API Keys tab: Test, Save and Remove against a fake OpenAI, what the page
// lets out of a typed key, and the rows of keys found on a machine whose
// keyring cannot take them.
import { describe, expect, it } from "vitest";
import { EventTap, otherScheme, screenshot, type RunningApp } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";
import { YEAR_ENV, routeYearServices, yearHomeFiles } from "./yearData.mjs";

const suite = useBrowserSuite();

// Admin keys: the month's cost is theirs to read.
const GOOD_KEY = "sk-admin-good-T4kV9xQ2mW7nB5cR8zL1";
const BAD_KEY = "sk-admin-bad-P3hJ6yU0aS9dF2gK5qE8";

function fakeOpenAi() {
  const authorized = (headers: Record<string, unknown>) => headers.authorization === `Bearer ${GOOD_KEY}`;
  suite.services.route("GET", "/v1/organization/costs", (r) =>
    authorized(r.headers)
      ? { body: { data: [{ results: [{ amount: { value: 1234.5, currency: "usd" } }] }], has_more: false } }
      : { status: 401, body: { error: { message: "Incorrect API key provided" } } },
  );
  suite.services.route("GET", "/v1/models", (r) =>
    authorized(r.headers)
      ? {
          headers: {
            "x-ratelimit-limit-requests": "500",
            "x-ratelimit-remaining-requests": "125",
            "x-ratelimit-reset-requests": "6m0s",
            "x-ratelimit-limit-tokens": "30000",
            "x-ratelimit-remaining-tokens": "27000",
            "x-ratelimit-reset-tokens": "1s",
          },
          body: { data: [] },
        }
      : { status: 401, body: {} },
  );
}

describe("API Keys", () => {
  it("tests a good and a bad key, saves, shows the live figures and removes, and never lets the key out", async () => {
    fakeOpenAi();
    const app = await suite.startApp();
    const tap = await EventTap.open(app);
    const { page, console: consoleLines, waitForCommand } = await suite.open(app, {
      route: "/settings",
      viewport: { width: 680, height: 900 },
    });
    const answers: string[] = [];
    page.on("response", async (r) => {
      if (r.url().includes("/ipc/")) answers.push(await r.text().catch(() => ""));
    });

    const row = page.locator('[data-credential-row="openai"]');
    const field = row.getByLabel("API Key");
    await row.getByText("— Not found").waitFor();
    // Keys live in the Secret Service, and the note says so.
    await page.getByText("🔐 Keys are kept in your system keyring — they never leave this device.").waitFor();
    expect(await field.getAttribute("type")).toBe("password");
    expect(await field.getAttribute("placeholder")).toBe("sk-proj-...");

    // Blanks only: no Test, Save disabled.
    await field.fill("   ");
    expect(await row.getByRole("button", { name: "Test" }).count()).toBe(0);
    expect(await row.getByRole("button", { name: "Save" }).isDisabled()).toBe(true);

    await field.fill(BAD_KEY);
    await row.getByRole("button", { name: "Test" }).click();
    const failure = (await app.invoke("test_credential", { providerId: "openai", credential: BAD_KEY })) as string;
    expect(failure).toMatch(/^Unauthorized: /);
    await row.getByText(`✗ ${failure}`).waitFor();
    // Typing clears the outcome.
    await field.fill(GOOD_KEY);
    expect(await row.getByText(`✗ ${failure}`).count()).toBe(0);
    await row.getByRole("button", { name: "Test" }).click();
    await row.getByText("✓ Connection successful — click Save").waitFor();
    expect(await app.invoke("has_credential", { providerId: "openai" })).toBe(false);

    await row.getByRole("button", { name: "Save" }).click();
    await row.getByText("✓ Connected").waitFor();
    expect(await field.inputValue()).toBe("");
    expect(await field.getAttribute("placeholder")).toBe("••••••••  (saved)");
    expect(await row.getByText("— Not found").count()).toBe(0);
    // The save starts a refresh; its data event brings the figures into the row.
    await waitForCommand("refresh_all_providers");
    const figures = row.getByTestId("live-figures");
    await expect.poll(() => figures.innerText().catch(() => "")).toContain("本月 $1,234.50");

    await row.getByRole("button", { name: "Remove" }).click();
    await expect.poll(() => row.getByText("✓ Connected").count()).toBe(0);
    expect(await field.getAttribute("placeholder")).toBe("sk-proj-...");
    expect(await app.invoke("has_credential", { providerId: "openai" })).toBe(false);

    await page.waitForTimeout(300);
    const seen = [await page.content(), await page.evaluate(() => document.body.innerText), tap.text, ...answers, ...consoleLines];
    tap.close();
    for (const key of [GOOD_KEY, BAD_KEY]) for (const text of seen) expect(text).not.toContain(key.slice(8, -4));
  });
});

// No Secret Service on the program's bus: every save is refused.
const NO_BUS = { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/ledgerlark-test-bus" };
const FOUND_UNSAVED = "Found on this machine and used for refreshes — not saved to the keyring";
type Status = { app_saved: boolean; auto_detected: boolean; configured: boolean; save_error?: string | null };

describe("API Keys without a keyring", () => {
  let started: Promise<RunningApp> | null = null;
  const noKeyring = () => {
    routeYearServices(suite.services);
    return (started ??= suite.startApp({ env: { ...YEAR_ENV, ...NO_BUS }, homeFiles: yearHomeFiles() }));
  };
  it.each(["light", "dark"] as const)(
    "%s: found keys say they are used and not saved; a refused save shows its error and keeps the text",
    async (theme) => {
      const app = await noKeyring();
      await app.invoke("save_settings", { settings: { theme } });
      // A Claude Code login file, a Cursor session and an environment key; their saves
      // run beside the first refresh, so wait until each has been refused.
      const found = ["claude_code", "cursor", "deepseek"];
      const statusOf = async (id: string) => (await app.invoke("get_credential_status", { providerId: id })) as Status;
      for (const id of found) await expect.poll(async () => (await statusOf(id)).save_error ?? "", { timeout: 15_000 }).not.toBe("");
      const { page } = await suite.open(app, { route: "/settings", colorScheme: otherScheme(theme), viewport: { width: 680, height: 1200 } });

      for (const id of found) {
        const status = await statusOf(id);
        expect(status, id).toMatchObject({ app_saved: false, auto_detected: true, configured: true });
        const row = page.locator(`[data-credential-row="${id}"]`);
        await row.getByText("⚠ Found · not saved").waitFor();
        const line = (await row.locator("[data-found-unsaved]").innerText()).trim();
        expect(line, id).toContain(FOUND_UNSAVED);
        expect(line, id).toBe(`${FOUND_UNSAVED}: ${status.save_error?.trim()}`);
        expect(await row.getByText("✓ Connected").count(), id).toBe(0);
        expect(await row.getByRole("button", { name: "Remove" }).count(), id).toBe(0);
        expect(await row.locator("input[type=password]").getAttribute("placeholder"), id).not.toContain("(saved)");
      }
      await screenshot(page, `settings-api-keys-found-unsaved-${theme}`);

      // Enter in the OpenAI field: the save is refused, and the row says why.
      const row = page.locator('[data-credential-row="openai"]');
      const field = row.getByLabel("API Key");
      const typed = "sk-proj-typed-000000000001";
      await field.fill(typed);
      await field.press("Enter");
      const refusal = row.locator("[data-save-error]");
      await refusal.waitFor();
      const error = await app.invoke("save_credential", { providerId: "openai", credential: typed }).then(
        () => "saved",
        (e: string) => e,
      );
      expect(error).not.toBe("saved");
      expect(error).not.toBe("");
      expect((await refusal.innerText()).trim()).toBe(`✗ ${error}`);
      expect(await field.inputValue()).toBe(typed);
      expect(await row.getByRole("button", { name: "Save" }).isDisabled()).toBe(false);
      await row.scrollIntoViewIfNeeded();
      await screenshot(page, `settings-api-keys-save-refused-${theme}`);
      // Typing again clears the old refusal.
      await field.fill(`${typed}2`);
      expect(await refusal.count()).toBe(0);
    },
    90_000,
  );
});
