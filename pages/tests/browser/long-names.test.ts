// A subscription named with one long unbroken word: its card, name and billing
// link stay inside the card and the window, in the popup and the dashboard, and
// the full name is there on hover and for screen readers.
import { describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { otherScheme, screenshot, screenshotOf, type RunningApp } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";
import { dataDbPath, runSql } from "./yearData.mjs";

const suite = useBrowserSuite();

const LONG_NAME = `Supercalifragilistic${"expialidocious".repeat(5)}Cloud`;
const LINK_LABEL = `打开 ${LONG_NAME} →`;

let started: Promise<RunningApp> | null = null;
function start() {
  return (started ??= (async () => {
    const app = await suite.startApp();
    runSql(
      dataDbPath(app),
      "INSERT INTO custom_subscriptions (id, name, category, cost_monthly, currency, billing_url, enabled) VALUES" +
        ` (21, '${LONG_NAME}', 'Cloud', 12, 'USD', 'https://billing.example/long', 1);`,
    );
    return app;
  })());
}

async function box(locator: Locator) {
  const b = await locator.boundingBox();
  if (!b) throw new Error("not shown");
  return b;
}

/** The card, its name and its link lie within the card, and the card within the window. */
async function expectInside(page: Page, card: Locator, label: string) {
  const width = page.viewportSize()!.width;
  const c = await box(card);
  expect(c.x + c.width, `${label}: card inside the window`).toBeLessThanOrEqual(width);
  for (const part of [card.locator("[title]").first(), card.locator("[data-billing-link]")]) {
    const p = await box(part);
    expect(p.x, label).toBeGreaterThanOrEqual(c.x);
    expect(p.x + p.width, `${label}: inside the card`).toBeLessThanOrEqual(c.x + c.width);
  }
  // Nothing in the card scrolls sideways or spills over.
  expect(await card.evaluate((e) => e.scrollWidth <= e.clientWidth), label).toBe(true);
}

describe("a long subscription name", () => {
  it.each(["light", "dark"] as const)("stays inside its card in the popup and the dashboard (%s)", async (theme) => {
    const app = await start();
    await app.invoke("save_settings", { settings: { theme } });
    for (const [route, viewport] of [
      ["/popup", { width: 380, height: 700 }],
      ["/dashboard", { width: 1100, height: 700 }],
    ] as const) {
      const { page, waitForCommand } = await suite.open(app, { route, viewport, colorScheme: otherScheme(theme) });
      await waitForCommand("get_settings");
      const card = page.locator('[data-provider-id="custom_21"]');
      await card.waitFor();
      await expectInside(page, card, `${route} ${theme}`);

      // The name is cut in the header: its full text on hover and in the page's text.
      const name = card.getByTitle(LONG_NAME, { exact: true });
      expect(await name.textContent()).toBe(LONG_NAME);
      expect(await name.evaluate((e) => e.scrollWidth > e.clientWidth)).toBe(true);
      // The link wraps inside the card; its name to assistive technology is the whole label.
      const link = card.getByRole("button", { name: LINK_LABEL, exact: true });
      expect(await link.getAttribute("title")).toBe(LINK_LABEL);
      expect((await box(link)).height).toBeGreaterThan(20);

      const where = route.slice(1);
      await screenshotOf(card, `long-name-card-${where}-${theme}`);
      await screenshot(page, `long-name-${where}-${theme}`);
    }
  });
});
