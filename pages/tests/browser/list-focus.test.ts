// Focus after the list actions, done from the keyboard: the lists stay on screen
// while they read their rows again, so focus stays on the control used, or moves
// to the same control of the neighbouring row when its row is gone, and to the
// add button, the tab's opening line or the list's heading when no row is left.
import { describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { expectFocused } from "./focus";
import { type RunningApp } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";
import { dataDbPath, runSql } from "./yearData.mjs";

const suite = useBrowserSuite();

type Opened = Awaited<ReturnType<typeof suite.open>>;
/** Names no seeded entry has, last in the list (ordered by category, then name; added as SaaS, the last category). */
const ADDED = ["Zz focus one", "Zz focus two"];

/** Runs a key press and waits until the page has its answer to `command` and has drawn it. */
async function pressAndAwait(opened: Opened, target: Locator, key: string, command: string) {
  const before = opened.answered.filter((c) => c === command).length;
  await target.press(key);
  await opened.waitForCommand(command, before + 1);
  await settle(opened.page);
}

const settle = (page: Page) => page.evaluate(() => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 50))));

async function openTab(app: RunningApp, tab: string) {
  const opened = await suite.open(app, { route: "/settings", viewport: { width: 680, height: 900 } });
  await opened.page.getByRole("tab", { name: tab }).click();
  return opened;
}

/** The list element stays the same one: it was never swapped for a placeholder. */
async function markList(list: Locator) {
  await list.evaluate((el) => ((el as HTMLElement).dataset.kept = "yes"));
  return async () => expect(await list.evaluate((el) => (el as HTMLElement).dataset.kept)).toBe("yes");
}

describe("focus after list actions", () => {
  it("Fixed Costs: switch, cost edit, Add and ✕", async () => {
    const app = await suite.sharedApp();
    const opened = await openTab(app, "Fixed Costs");
    const { page } = opened;
    const row = (id: number) => page.locator(`[data-subscription-id="${id}"]`);
    await row(2).waitFor();
    const stillTheList = await markList(page.locator("ul").first());

    const toggle = row(2).getByRole("switch");
    await toggle.focus();
    await pressAndAwait(opened, toggle, "Space", "get_custom_subscriptions");
    expect(await toggle.getAttribute("aria-checked")).toBe("true");
    await expectFocused(page, toggle, "after the switch");

    // Enter saves and Escape drops the edit; either way focus is back on the figure.
    await row(2).getByRole("button", { name: /\/mo$/ }).press("Enter");
    await row(2).getByLabel("Monthly cost").fill("7.5");
    await pressAndAwait(opened, row(2).getByLabel("Monthly cost"), "Enter", "get_custom_subscriptions");
    await expectFocused(page, row(2).getByRole("button", { name: "$7.50/mo" }), "after a cost saved");
    await row(2).getByRole("button", { name: "$7.50/mo" }).press("Enter");
    await row(2).getByLabel("Monthly cost").press("Escape");
    await expectFocused(page, row(2).getByRole("button", { name: "$7.50/mo" }), "after a cost edit cancelled");

    // Add closes the form: focus goes to the button that opens it again.
    const addOpen = page.getByRole("button", { name: "+ Add custom subscription" });
    for (const name of ADDED) {
      await addOpen.press("Enter");
      await page.getByPlaceholder("Service name (e.g. Notion)").fill(name);
      await page.getByPlaceholder("$/mo").fill("9");
      await pressAndAwait(opened, page.getByRole("button", { name: "Add", exact: true }), "Enter", "get_custom_subscriptions");
      await expectFocused(page, addOpen, `after adding ${name}`);
    }
    const added = (await app.invoke("get_custom_subscriptions")) as { id: number; name: string }[];
    const [first, second] = ADDED.map((n) => added.find((s) => s.name === n)!.id);

    // ✕ hands focus to the ✕ of the row now in its place; with none after it, to the
    // row before, whose only control of that kind is its switch (a seeded entry).
    await pressAndAwait(opened, row(first).getByRole("button", { name: "Delete" }), "Enter", "get_custom_subscriptions");
    await expectFocused(page, row(second).getByRole("button", { name: "Delete" }), "after ✕ of a middle row");
    await pressAndAwait(opened, row(second).getByRole("button", { name: "Delete" }), "Enter", "get_custom_subscriptions");
    await expectFocused(page, page.locator("[data-subscription-id]").last().getByRole("switch"), "after ✕ of the last row");
    await stillTheList();
  });

  it("Alerts: switch, threshold edit and Delete; with no rule left, the tab's opening line", async () => {
    const app = await suite.startApp();
    const opened = await openTab(app, "Alerts");
    const { page } = opened;
    const row = (id: number) => page.locator(`[data-rule-id="${id}"]`);
    await row(6).waitFor();
    const stillTheList = await markList(page.locator("ul").first());

    const toggle = row(1).getByRole("switch");
    const was = await toggle.getAttribute("aria-checked");
    await toggle.focus();
    await pressAndAwait(opened, toggle, "Space", "get_alert_rules");
    expect(await toggle.getAttribute("aria-checked")).not.toBe(was);
    await expectFocused(page, toggle, "after the switch");

    const threshold = row(1).locator("button:not([role=switch])").first();
    await threshold.press("Enter");
    await row(1).getByLabel("Threshold").fill("42");
    await pressAndAwait(opened, row(1).getByLabel("Threshold"), "Enter", "get_alert_rules");
    await expectFocused(page, row(1).getByRole("button", { name: "42", exact: true }), "after a threshold saved");

    await pressAndAwait(opened, row(5).getByRole("button", { name: "Delete" }), "Enter", "get_alert_rules");
    await expectFocused(page, row(6).getByRole("button", { name: "Delete" }), "after Delete of a middle row");
    await pressAndAwait(opened, row(6).getByRole("button", { name: "Delete" }), "Enter", "get_alert_rules");
    await expectFocused(page, row(4).getByRole("switch"), "after Delete of the last row");
    await stillTheList();

    // Rules the tab may delete, and nothing else: the last one gone, focus on the opening line.
    await app.invoke("upsert_alert_rule", { rule: { id: 0, provider_id: null, rule_type: "spike_24h", threshold: 50, enabled: true } });
    runSql(dataDbPath(app), "DELETE FROM alert_events WHERE rule_id <= 4; DELETE FROM alert_rules WHERE id <= 4;");
    const again = await openTab(app, "Alerts");
    const only = again.page.locator("[data-rule-id]");
    await expect.poll(() => only.count()).toBe(1);
    await pressAndAwait(again, only.getByRole("button", { name: "Delete" }), "Enter", "get_alert_rules");
    await expectFocused(again.page, again.page.getByText(/^Alerts appear as/), "after the last rule deleted");
  });

  it("Dashboard: Dismiss hands focus to the next alert, the previous for the last, then the heading", async () => {
    const app = await suite.startApp();
    await app.waitForLog(/Provider refresh complete/, 60_000);
    runSql(
      dataDbPath(app),
      "INSERT INTO alert_events (rule_id, provider_id, message, fired_at) VALUES " +
        "(1, NULL, 'oldest', datetime('now', '-3 minutes')), (1, NULL, 'middle', datetime('now', '-2 minutes')), (1, NULL, 'newest', datetime('now', '-1 minutes'));",
    );
    const opened = await suite.open(app, { route: "/dashboard", viewport: { width: 1100, height: 700 } });
    const { page } = opened;
    await page.getByRole("button", { name: "Alerts" }).click();
    const alert = (message: string) => page.locator("[data-alert-id]").filter({ hasText: message });
    await alert("oldest").waitFor();
    const dismiss = (message: string) => alert(message).getByRole("button", { name: "Dismiss" });

    await pressAndAwait(opened, dismiss("middle"), "Enter", "dismiss_alert");
    await expectFocused(page, dismiss("oldest"), "after Dismiss of a middle alert");
    await pressAndAwait(opened, dismiss("oldest"), "Enter", "dismiss_alert");
    await expectFocused(page, dismiss("newest"), "after Dismiss of the last alert");
    await pressAndAwait(opened, dismiss("newest"), "Enter", "dismiss_alert");
    await page.getByText("No active alerts").waitFor();
    await expectFocused(page, page.getByRole("heading", { name: "Alerts" }), "after the only alert dismissed");
  });
});
