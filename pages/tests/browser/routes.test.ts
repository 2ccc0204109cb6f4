// Routes, the theme and the screenshots of the three routes.
import { describe, expect, it } from "vitest";
import { screenshot } from "./harness.mjs";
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
  it.each([
    ["dark", "light", true],
    ["light", "dark", false],
    ["system", "dark", true],
    ["system", "light", false],
  ] as const)("stored %s with a %s system: dark=%s", async (theme, colorScheme, dark) => {
    const app = await suite.sharedApp();
    await app.invoke("save_settings", { settings: { theme } });
    const { page, waitForCommand } = await suite.open(app, { colorScheme });
    await waitForCommand("get_settings");
    await expect.poll(() => page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(dark);
    if (theme === "system") {
      // A later change of the system's scheme is not followed until the next load.
      await page.emulateMedia({ colorScheme: dark ? "light" : "dark" });
      await page.waitForTimeout(200);
      expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(dark);
    }
  });

  it("the settings window switches its own theme and stores it", async () => {
    const app = await suite.sharedApp();
    await app.invoke("save_settings", { settings: { theme: "light" } });
    const popup = await suite.open(app);
    await popup.waitForCommand("get_settings");
    const settings = await suite.open(app, { route: "/settings" });
    await settings.page.getByRole("tab", { name: "Preferences" }).click();
    await settings.page.getByLabel("Theme").selectOption("dark");
    await expect.poll(() => settings.page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(true);
    await expect.poll(() => app.invoke("get_settings").then((s: { theme: string }) => s.theme)).toBe("dark");
    // Only that window changes.
    expect(await popup.page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(false);
  });
});

describe("screenshots", () => {
  it.each(["light", "dark"] as const)("the three routes in %s", async (theme) => {
    const app = await suite.sharedApp();
    await app.invoke("save_settings", { settings: { theme } });
    for (const [route, viewport] of [
      ["/popup", { width: 380, height: 600 }],
      ["/dashboard", { width: 1100, height: 700 }],
      ["/settings", { width: 680, height: 560 }],
    ] as const) {
      const { page, waitForCommand } = await suite.open(app, { route, viewport, colorScheme: theme });
      await waitForCommand("get_settings");
      if (route !== "/settings") await page.waitForSelector("[data-provider-id]");
      await page.waitForTimeout(200);
      await screenshot(page, `core${route.replace("/", "-")}-${theme}`);
    }
  });
});
