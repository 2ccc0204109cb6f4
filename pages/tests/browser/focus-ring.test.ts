// The keyboard focus ring of every control, reached with Tab through each view
// and settings tab in both themes: a solid outline of the pages' own, at least
// 2 px wide, at least 3:1 against the ground around the control, and never cut
// off by a scrolling or clipping box around it.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { GRAPHIC_MIN_CONTRAST, focusRing, type FocusRing } from "./contrast";
import { otherScheme, screenshot, type RunningApp } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";
import { dataDbPath, runSql, startYearApp } from "./yearData.mjs";

const suite = useBrowserSuite();
type Theme = "light" | "dark";
let year: Promise<RunningApp> | null = null;

/** Beyond this many stops a view is taken to have been walked through. */
const MOST_STOPS = 80;

/** Tabs from the top of the page until focus comes back round; the ring of each control reached. */
async function ringsOf(page: Page): Promise<FocusRing[]> {
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  const rings: FocusRing[] = [];
  let first: string | null = null;
  for (let i = 0; i < MOST_STOPS; i++) {
    await page.keyboard.press("Tab");
    const id = await page.evaluate(() => {
      const el = document.activeElement as HTMLElement | null;
      if (!el || el === document.body) return null;
      el.dataset.ringStop ??= String(Math.random());
      return el.dataset.ringStop;
    });
    if (id === null) continue;
    if (id === first) break;
    first ??= id;
    const ring = await focusRing(page);
    if (ring) rings.push(ring);
  }
  return rings;
}

function faultsOf(rings: FocusRing[], view: string): string[] {
  return rings.flatMap((r) => {
    const faults: string[] = [];
    if (r.style !== "solid" || r.width < 2) faults.push(`${r.style} ${r.width}px`);
    if (r.ratio < GRAPHIC_MIN_CONTRAST) faults.push(`${r.colour} on ${r.ground}: ${r.ratio}`);
    if (r.clippedBy.length > 0) faults.push(`cut off by ${r.clippedBy.join(", ")}`);
    return faults.map((f) => `${view}: "${r.name}" ${f}`);
  });
}

async function openThemed(app: RunningApp, theme: Theme, route: string, viewport: { width: number; height: number }) {
  const opened = await suite.open(app, { route, viewport, colorScheme: otherScheme(theme) });
  await opened.waitForCommand("get_settings");
  await expect.poll(() => opened.page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(theme === "dark");
  return opened.page;
}

describe("focus ring", () => {
  it.each(["light", "dark"] as const)(
    "%s: every control reached with Tab has a ring of at least 3:1, not cut off",
    async (theme) => {
      const app = await (year ??= startYearApp(suite));
      await app.invoke("save_settings", { settings: { theme } });
      runSql(
        dataDbPath(app),
        "DELETE FROM alert_events; INSERT INTO alert_events (rule_id, provider_id, message, fired_at) VALUES (1, NULL, 'an alert', datetime('now'));",
      );
      const faults: string[] = [];
      const walk = async (page: Page, view: string) => {
        const rings = await ringsOf(page);
        expect(rings.length, view).toBeGreaterThan(2);
        console.log(`${theme} ${view}: ${rings.length} controls, lowest ring ${Math.min(...rings.map((r) => r.ratio))}:1`);
        faults.push(...faultsOf(rings, view));
      };

      const popup = await openThemed(app, theme, "/popup", { width: 380, height: 640 });
      await popup.locator("[data-alert-banner]").waitFor();
      await popup.waitForSelector('[data-provider-id="custom_11"]');
      await walk(popup, "popup");
      // What the ring looks like on the accent button, for the eye.
      await popup.getByRole("button", { name: "一键检测" }).focus();
      await screenshot(popup, `focus-ring-popup-${theme}`);

      const dash = await openThemed(app, theme, "/dashboard", { width: 1100, height: 700 });
      await dash.waitForSelector('[data-provider-id="custom_11"]');
      await walk(dash, "dashboard");
      await dash.getByRole("button", { name: "Alerts" }).click();
      await dash.locator("[data-alert-id]").first().waitFor();
      await walk(dash, "dashboard alerts");

      const settings = await openThemed(app, theme, "/settings", { width: 680, height: 560 });
      await settings.locator('[data-credential-row="deepseek"]').getByText("✓ Connected").waitFor();
      await settings.locator('[data-credential-row="zhipu"]').getByLabel("API Key").fill("typed");
      await walk(settings, "API Keys");
      await settings.getByRole("tab", { name: "API Keys" }).focus();
      await screenshot(settings, `focus-ring-settings-${theme}`);
      await settings.getByRole("tab", { name: "Fixed Costs" }).click();
      await settings.locator('[data-subscription-id="11"]').waitFor();
      await settings.getByRole("button", { name: "+ Add custom subscription" }).click();
      await walk(settings, "Fixed Costs");
      await settings.getByRole("tab", { name: "Alerts" }).click();
      await settings.locator("[data-rule-id]").first().waitFor();
      await walk(settings, "Alerts");
      await settings.getByRole("tab", { name: "Preferences" }).click();
      await settings.getByLabel("Theme").waitFor();
      await walk(settings, "Preferences");
      expect(faults).toEqual([]);
    },
    300_000,
  );
});
