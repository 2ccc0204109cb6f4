// The settings window's Fixed Costs and Alerts tabs against the real program.
import { describe, expect, it } from "vitest";
import { screenshot } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";
import { dataDbPath, runSql } from "./yearData.mjs";

const suite = useBrowserSuite();
const ALERTS_CLOSING =
  "A rule alerts once, at the first refresh that meets it; dismissing the alert does not arm it again. " +
  "A token usage rule is armed again once usage falls back below its threshold, a balance rule once the " +
  "balance has been back above it, and a spike rule after a day without a spike; the monthly budget " +
  "alerts once each month.";

async function openTab(route: string, tab: string) {
  const app = await suite.sharedApp();
  const opened = await suite.open(app, { route, viewport: { width: 680, height: 560 } });
  await opened.page.getByRole("tab", { name: tab }).click();
  return { app, ...opened };
}

describe("Fixed Costs", () => {
  it("adds, edits, toggles and deletes a subscription; the seeded ten have no delete", async () => {
    const { app, page } = await openTab("/settings", "Fixed Costs");
    const rows = page.locator("[data-subscription-id]");
    await expect.poll(() => rows.count()).toBe(10);
    expect(await page.locator("[data-subscription-id] button[title=Delete]").count()).toBe(0);

    await page.getByRole("button", { name: "+ Add custom subscription" }).click();
    const name = page.getByPlaceholder("Service name (e.g. Notion)");
    expect(await name.evaluate((el) => el === document.activeElement)).toBe(true);
    // Enter while Add is disabled adds nothing.
    await name.press("Enter");
    await name.fill("Linear");
    // A negative cost: the form says why and Add stays disabled; Enter adds nothing.
    const cost = page.getByPlaceholder("$/mo");
    const addButton = page.getByRole("button", { name: "Add", exact: true });
    await cost.fill("-4");
    await expect.poll(() => page.locator("[data-cost-problem]").textContent()).toBe("The monthly cost cannot be negative.");
    expect(await addButton.isDisabled()).toBe(true);
    expect(await cost.getAttribute("aria-invalid")).toBe("true");
    expect(await cost.evaluate((el) => document.getElementById(el.getAttribute("aria-describedby")!)?.textContent)).toBe(
      "The monthly cost cannot be negative.",
    );
    await screenshot(page, "settings-fixed-costs-negative-cost");
    await cost.press("Enter");
    await page.waitForTimeout(300);
    expect(await name.inputValue()).toBe("Linear");
    expect(await rows.count()).toBe(10);
    // A cost of 0 or more clears the message and enables Add.
    await cost.fill("0");
    await expect.poll(() => page.locator("[data-cost-problem]").count()).toBe(0);
    expect(await addButton.isEnabled()).toBe(true);

    // Escape closes the form as Cancel does: the fields are kept, focus goes back to its button.
    await page.getByPlaceholder("$/mo").press("Escape");
    await expect.poll(() => name.count()).toBe(0);
    const openButton = page.getByRole("button", { name: "+ Add custom subscription" });
    expect(await openButton.evaluate((el) => el === document.activeElement)).toBe(true);
    await openButton.click();
    expect(await name.inputValue()).toBe("Linear");

    // Enter in a field adds.
    await page.getByPlaceholder("$/mo").fill("12.5");
    await page.getByLabel("Category").selectOption("DevTools");
    await page.getByPlaceholder("Billing URL (optional)").fill("  https://linear.app/billing ");
    await page.getByPlaceholder("Billing URL (optional)").press("Enter");
    await expect.poll(() => rows.count()).toBe(11);
    expect(await name.count()).toBe(0);

    const list = () => app.invoke("get_custom_subscriptions") as Promise<{ id: number; name: string; category: string; cost_monthly: number; billing_url: string; enabled: boolean }[]>;
    const added = (await list()).find((s) => s.name === "Linear")!;
    expect(added).toMatchObject({ category: "DevTools", cost_monthly: 12.5, billing_url: "https://linear.app/billing", enabled: true });
    const row = page.locator(`[data-subscription-id="${added.id}"]`);
    await expect.poll(() => page.getByTestId("active-total").textContent()).toBe("$12.50/mo active");

    // Edit the cost: Escape drops the edit, Enter saves it.
    await row.getByRole("button", { name: "$12.50/mo" }).click();
    await row.getByLabel("Monthly cost").fill("99");
    await row.getByLabel("Monthly cost").press("Escape");
    await row.getByRole("button", { name: "$12.50/mo" }).click();
    await row.getByLabel("Monthly cost").fill("20");
    await row.getByLabel("Monthly cost").press("Enter");
    await row.getByRole("button", { name: "$20.00/mo" }).waitFor();
    expect((await list()).find((s) => s.id === added.id)!.cost_monthly).toBe(20);

    // Switching the only enabled entry off removes the total line.
    await row.getByRole("switch").click();
    await expect.poll(async () => (await list()).find((s) => s.id === added.id)!.enabled).toBe(false);
    await expect.poll(() => page.getByTestId("active-total").count()).toBe(0);

    await row.getByRole("button", { name: "Delete" }).click();
    await expect.poll(() => rows.count()).toBe(10);
    expect((await list()).some((s) => s.id === added.id)).toBe(false);
  });
});

describe("Fixed Costs in their own currencies", () => {
  it("shows each cost in its currency and totals per currency; the popup agrees and says nothing of updates", async () => {
    const app = await suite.startApp();
    runSql(
      dataDbPath(app),
      "UPDATE custom_subscriptions SET enabled = 1, cost_monthly = 20 WHERE id = 1;" +
        "INSERT INTO custom_subscriptions (id, name, category, cost_monthly, currency, billing_url, enabled) VALUES" +
        " (31, '云服务器 GPU', 'Cloud', 199, 'CNY', '', 1), (32, '对象存储', 'Cloud', 1234.5, 'CNY', '', 1)," +
        " (33, 'Off in yuan', 'Cloud', 50, 'CNY', '', 0);",
    );
    const { page } = await suite.open(app, { route: "/settings", viewport: { width: 680, height: 560 } });
    await page.getByRole("tab", { name: "Fixed Costs" }).click();
    const row = (id: number) => page.locator(`[data-subscription-id="${id}"]`);
    await row(31).waitFor();
    expect(await row(31).getByRole("button", { name: "¥199.00/mo" }).count()).toBe(1);
    expect(await row(32).getByRole("button", { name: "¥1,234.50/mo" }).count()).toBe(1);
    expect(await row(1).getByRole("button", { name: "$20.00/mo" }).count()).toBe(1);
    expect(await page.getByTestId("active-total").textContent()).toBe("¥1,433.50/mo · $20.00/mo active");
    await screenshot(page, "settings-fixed-costs-currencies");

    // Editing a yuan cost keeps its currency.
    await row(31).getByRole("button", { name: "¥199.00/mo" }).click();
    await row(31).getByLabel("Monthly cost").fill("299");
    await row(31).getByLabel("Monthly cost").press("Enter");
    await row(31).getByRole("button", { name: "¥299.00/mo" }).waitFor();
    await expect.poll(() => page.getByTestId("active-total").textContent()).toBe("¥1,533.50/mo · $20.00/mo active");
    // The dollars switched off: the yuan total alone.
    await row(1).getByRole("switch").click();
    await expect.poll(() => page.getByTestId("active-total").textContent()).toBe("¥1,533.50/mo active");

    const popup = await suite.open(app, { viewport: { width: 380, height: 1600 } });
    const card = popup.page.locator('[data-provider-id="custom_31"]');
    await expect.poll(() => card.textContent()).toContain("¥299.00/月");
    // A typed-in cost is never fetched: no update time.
    expect(await card.locator("[data-updated]").count()).toBe(0);
    expect(await popup.page.locator('[data-provider-id="custom_32"]').textContent()).toContain("¥1,234.50/月");
  });
});

describe("Alerts", () => {
  it("says what a rule does, names its switches by their sentences, edits a threshold (a negative one too, a blank not) and deletes a rule above 4 after it fired", async () => {
    const { app, page, services } = { ...(await openTab("/settings", "Alerts")), services: suite.services };
    const rows = page.locator("[data-rule-id]");
    await expect.poll(() => rows.count()).toBe(6);
    const deletable = await rows.evaluateAll((els) =>
      els.filter((el) => [...el.querySelectorAll("button")].some((b) => b.textContent === "Delete")).map((el) => el.getAttribute("data-rule-id")),
    );
    expect(deletable).toEqual(["5", "6"]);

    // The closing line says what the evaluation does.
    await page.getByText(ALERTS_CLOSING).waitFor();
    // Each switch is named by its rule's sentence; providers go by their names.
    for (const name of [
      "Monthly spend exceeds $100",
      "Balance below 10, for Anthropic",
      "Balance below 10, for OpenAI",
      "Token usage reaches 80%, for Cursor",
      "Balance below ¥10, for Kimi (月之暗面)",
      "Token usage reaches 80%, for Claude Code",
    ])
      expect(await page.getByRole("switch", { name, exact: true }).count(), name).toBe(1);
    expect(await page.locator('[data-rule-id="5"]').innerText()).toContain("Provider: Kimi (月之暗面)");
    expect(await page.locator('[data-rule-id="6"]').innerText()).toContain("Provider: Claude Code");
    // Anthropic's and OpenAI's billing figure is the month's cost: their balance rules say they never fire.
    for (const [id, name] of [["2", "Anthropic"], ["3", "OpenAI"]])
      expect(await page.locator(`[data-rule-id="${id}"] [data-no-balance]`).innerText()).toBe(`${name} has no balance to watch: this rule never fires.`);
    expect(await page.locator('[data-rule-id="5"] [data-no-balance]').count()).toBe(0);
    expect(await page.locator('[data-rule-id="5"]').innerText()).toContain("Balance below ¥");

    const rule1 = page.locator('[data-rule-id="1"]');
    expect(await rule1.innerText()).toContain("Monthly spend exceeds $100");
    await rule1.getByRole("button", { name: "100" }).click();
    await rule1.getByLabel("Threshold").fill("-5");
    await rule1.getByLabel("Threshold").press("Enter");
    await rule1.getByRole("button", { name: "-5" }).waitFor();
    await rule1.getByRole("button", { name: "-5" }).click();
    await rule1.getByLabel("Threshold").fill("");
    await rule1.getByLabel("Threshold").blur();
    await rule1.getByRole("button", { name: "-5" }).waitFor();
    const rules = () => app.invoke("get_alert_rules") as Promise<{ id: number; threshold: number; rule_type: string; provider_id: string | null; enabled: boolean }[]>;
    expect((await rules()).find((r) => r.id === 1)).toEqual({ id: 1, provider_id: null, rule_type: "monthly_overage", threshold: -5, enabled: true });

    // Rule 5 watches the Kimi balance: a low balance makes it fire.
    services.route("GET", "/v1/users/me/balance", {
      body: { status: true, data: { available_balance: 3, voucher_balance: 0, cash_balance: 3 } },
    });
    await app.invoke("save_credential", { providerId: "kimi", credential: "sk-kimi-test-0123456789" });
    await app.invoke("refresh_all_providers");
    const active = (await app.invoke("get_active_alerts")) as { rule_id: number }[];
    expect(active.some((a) => a.rule_id === 5)).toBe(true);

    await page.locator('[data-rule-id="5"]').getByRole("button", { name: "Delete" }).click();
    await expect.poll(() => rows.count()).toBe(5);
    expect((await rules()).some((r) => r.id === 5)).toBe(false);
    expect(((await app.invoke("get_active_alerts")) as { rule_id: number }[]).some((a) => a.rule_id === 5)).toBe(false);
  });
});
