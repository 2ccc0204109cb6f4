// Routes, the theme and the screenshots of the three routes.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { otherScheme, screenshot } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";

const suite = useBrowserSuite();

describe("routes", () => {
  it.each(["/", "/nowhere", "/popup/extra"])("%s shows the popup and leaves /popup in the history", async (path) => {
    const app = await suite.sharedApp();
    const direct = await suite.open(app, { route: "/popup" });
    await direct.page.waitForSelector("[data-provider-id]");
    const { page, errors } = await suite.open(app, { route: path });
    await page.waitForSelector("[data-provider-id]");
    expect(new URL(page.url()).pathname).toBe("/popup");
    // Replaced, not pushed: as many entries as a direct visit of /popup, and the
    // one before is not the path asked for.
    expect(await page.evaluate(() => history.length)).toBe(await direct.page.evaluate(() => history.length));
    await page.goBack();
    expect(page.url()).not.toContain(path === "/" ? app.url + "/" : path);
    expect(errors).toEqual([]);
  });

  it.each([
    ["/dashboard", "Providers"],
    ["/settings", "Settings"],
  ])("%s shows its own view", async (route, heading) => {
    const app = await suite.sharedApp();
    const { page } = await suite.open(app, { route });
    await expect.poll(() => page.locator("h1").textContent()).toBe(heading);
    expect(new URL(page.url()).pathname).toBe(route);
  });
});

describe("secondary windows in a plain browser", () => {
  it.each([
    ["Dashboard", "/dashboard"],
    ["Settings", "/settings"],
  ])("%s opens %s as a browser window", async (button, route) => {
    const app = await suite.sharedApp();
    const { page, errors } = await suite.open(app);
    await page.waitForSelector("[data-provider-id]");
    const [opened] = await Promise.all([page.context().waitForEvent("page"), page.getByRole("button", { name: button, exact: true }).click()]);
    await opened.waitForURL(`**${route}`);
    expect(errors).toEqual([]);
  });
});

describe("page files", () => {
  it.each([
    ["/settings", 200, "text/html"],
    ["/anything/else", 200, "text/html"],
    ["/assets/missing.js", 404, "application/json"],
  ])("%s answers %s", async (path, status, type) => {
    const app = await suite.sharedApp();
    const res = await fetch(app.url + path);
    expect(res.status).toBe(status);
    expect(res.headers.get("content-type")).toContain(type);
  });
});

describe("theme", () => {
  const isDark = (page: Page) => page.evaluate(() => document.documentElement.classList.contains("dark"));

  it.each([
    ["/popup", "dark", "light", true],
    ["/dashboard", "dark", "light", true],
    ["/settings", "dark", "light", true],
    ["/settings", "light", "dark", false],
    ["/popup", "light", "dark", false],
    ["/popup", "system", "dark", true],
    ["/popup", "system", "light", false],
  ] as const)("%s with %s stored and a %s system: dark=%s at load", async (route, theme, colorScheme, dark) => {
    const app = await suite.sharedApp();
    await app.invoke("save_settings", { settings: { theme } });
    const { page, waitForCommand } = await suite.open(app, { route, colorScheme });
    await waitForCommand("get_settings");
    await expect.poll(() => isDark(page)).toBe(dark);
    if (theme === "system") {
      // A later change of the system's scheme is not followed while the page stays shown.
      await page.emulateMedia({ colorScheme: dark ? "light" : "dark" });
      await page.waitForTimeout(200);
      expect(await isDark(page)).toBe(dark);
    }
  });

  it("a theme chosen in the settings window reaches the popup when it is shown again", async () => {
    const app = await suite.sharedApp();
    await app.invoke("save_settings", { settings: { theme: "light" } });
    const popup = await suite.open(app);
    await popup.waitForCommand("get_settings");
    const settings = await suite.open(app, { route: "/settings" });
    await settings.page.getByRole("tab", { name: "Preferences" }).click();
    await settings.page.getByLabel("Theme").selectOption("dark");
    await expect.poll(() => isDark(settings.page)).toBe(true);
    await expect.poll(() => app.invoke("get_settings").then((s: { theme: string }) => s.theme)).toBe("dark");
    // The popup stays as it is while shown, and takes the stored theme when it is shown again.
    expect(await isDark(popup.page)).toBe(false);
    await hideAndShow(popup.page);
    await expect.poll(() => isDark(popup.page)).toBe(true);
  });

  it.each([
    ["dark", "light", true],
    ["light", "dark", false],
  ] as const)("dark: styles follow the stored %s theme on a %s system", async (theme, colorScheme, dark) => {
    const app = await suite.sharedApp();
    await app.invoke("save_credential", { providerId: "openai", credential: "sk-proj-theme-000000000001" });
    await app.invoke("save_settings", { settings: { theme } });
    const { page, waitForCommand } = await suite.open(app, { route: "/settings", colorScheme });
    await waitForCommand("get_settings");
    await expect.poll(() => isDark(page)).toBe(dark);
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme)).toBe(theme);

    const badge = page.locator('[data-credential-row="openai"]').getByText("✓ Connected");
    await badge.waitFor();
    const badgeText = await badge.evaluate((e) => getComputedStyle(e).color);
    expect(lightness(badgeText) > 0.6, badgeText).toBe(dark);

    await page.getByRole("tab", { name: "Fixed Costs" }).click();
    const off = page.locator('[data-subscription-id] [role="switch"][aria-checked="false"]').first();
    await off.waitFor();
    // A switch when off stands out from its row: darker than the row in light, lighter in dark.
    const [offColour, rowColour] = await off.evaluate((e) => [
      getComputedStyle(e).backgroundColor,
      getComputedStyle(e.closest("[data-subscription-id]")!).backgroundColor,
    ]);
    expect(lightness(offColour) > lightness(rowColour), `${offColour} on ${rowColour}`).toBe(dark);
  });
});

// The page believes it was hidden and shown again, as a native window's page does.
async function hideAndShow(page: Page) {
  await page.evaluate(() => {
    let state: DocumentVisibilityState = "hidden";
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
    document.dispatchEvent(new Event("visibilitychange", { bubbles: true }));
    state = "visible";
    document.dispatchEvent(new Event("visibilitychange", { bubbles: true }));
  });
}

// The perceptual lightness (0 to 1) of a computed colour: lab/lch (0 to 100) and
// oklab/oklch (0 to 1) as given, rgb by its mean channel.
function lightness(colour: string): number {
  const lab = /^(ok)?l(?:ab|ch)\(([\d.]+)(%?)/.exec(colour);
  if (lab) return Number(lab[2]) / (lab[3] || !lab[1] ? 100 : 1);
  const rgb = /^rgba?\((\d+),\s*(\d+),\s*(\d+)/.exec(colour);
  if (rgb) return (Number(rgb[1]) + Number(rgb[2]) + Number(rgb[3])) / 765;
  throw new Error(`unreadable colour ${colour}`);
}

describe("screenshots", () => {
  it.each(["light", "dark"] as const)("the three routes in %s", async (theme) => {
    const app = await suite.sharedApp();
    await app.invoke("save_settings", { settings: { theme } });
    for (const [route, viewport] of [
      ["/popup", { width: 380, height: 600 }],
      ["/dashboard", { width: 1100, height: 700 }],
      ["/settings", { width: 680, height: 560 }],
    ] as const) {
      const { page, waitForCommand } = await suite.open(app, { route, viewport, colorScheme: otherScheme(theme) });
      await waitForCommand("get_settings");
      if (route !== "/settings") await page.waitForSelector("[data-provider-id]");
      await page.waitForTimeout(200);
      await screenshot(page, `core${route.replace("/", "-")}-${theme}`);
    }
  });
});
