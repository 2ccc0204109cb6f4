// Screenshots of the four settings tabs in light and dark, with a connected
// provider, an added fixed cost and a fired alert on screen.
import { describe, expect, it } from "vitest";
import { otherScheme, screenshot } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";

const suite = useBrowserSuite();
const TABS = [
  ["API Keys", "api-keys"],
  ["Fixed Costs", "fixed-costs"],
  ["Alerts", "alerts"],
  ["Preferences", "preferences"],
] as const;

// A program with two connected providers, an added fixed cost and a low Kimi balance.
async function seededApp() {
  suite.services.route("GET", "/v1/organization/costs", { body: { data: [{ results: [{ amount: { value: 42.17, currency: "usd" } }] }], has_more: false } });
  suite.services.route("GET", "/v1/models", {
    headers: {
      "x-ratelimit-limit-requests": "500",
      "x-ratelimit-remaining-requests": "125",
      "x-ratelimit-limit-tokens": "30000",
      "x-ratelimit-remaining-tokens": "27000",
    },
    body: { data: [] },
  });
  suite.services.route("GET", "/v1/users/me/balance", { body: { status: true, data: { available_balance: 3, voucher_balance: 1, cash_balance: 2 } } });
  const app = await suite.startApp();
  await app.waitForLog(/Provider refresh complete/);
  await app.invoke("save_credential", { providerId: "openai", credential: "sk-proj-screens-000000000001" });
  await app.invoke("save_credential", { providerId: "kimi", credential: "sk-kimi-screens-000000000001" });
  await app.invoke("add_custom_subscription", { name: "Linear", category: "DevTools", costMonthly: 12.5, billingUrl: "https://linear.app" });
  await app.invoke("toggle_custom_subscription", { id: 3, enabled: true });
  await app.invoke("refresh_all_providers");
  return app;
}

describe("settings screenshots", () => {
  let seeded: ReturnType<typeof seededApp> | null = null;
  it.each(["light", "dark"] as const)(
    "draws every tab in the %s theme",
    async (theme) => {
      const app = await (seeded ??= seededApp());
      await app.invoke("save_settings", { settings: { theme } });
      const { page } = await suite.open(app, { route: "/settings", colorScheme: otherScheme(theme), viewport: { width: 680, height: 560 } });
      await expect.poll(() => page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(theme === "dark");
      for (const [tab, name] of TABS) {
        await page.getByRole("tab", { name: tab }).click();
        await page.waitForTimeout(900);
        await screenshot(page, `settings-${name}-${theme}`);
      }
      // The add form's fields and list, and a typed key with its Test button.
      await page.setViewportSize({ width: 680, height: 800 });
      await page.getByRole("tab", { name: "Fixed Costs" }).click();
      await page.getByRole("button", { name: "+ Add custom subscription" }).click();
      await page.getByPlaceholder("Service name (e.g. Notion)").fill("Raycast");
      await screenshot(page, `settings-fixed-costs-form-${theme}`);
      await page.getByRole("tab", { name: "API Keys" }).click();
      await page.setViewportSize({ width: 680, height: 2000 });
      await page.locator('[data-credential-row="anthropic"]').getByLabel("API Key").fill("sk-ant-typed");
      await page.waitForTimeout(900);
      await screenshot(page, `settings-api-keys-all-${theme}`);
    },
    150_000,
  );
});
