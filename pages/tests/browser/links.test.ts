// The link rule: which clicks go to the desktop's default handler.
import { describe, expect, it } from "vitest";
import type { RunningApp } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";

const suite = useBrowserSuite();

describe("links", () => {
  async function clickLink(app: RunningApp, href: string, modifiers: ("Alt" | "Control")[] = []) {
    const { page } = await suite.open(app);
    await page.waitForSelector("[data-provider-id]");
    await page.evaluate((address) => {
      const a = document.createElement("a");
      a.href = address;
      a.target = "_blank";
      a.id = "probe";
      a.textContent = "link";
      document.body.prepend(a);
    }, href);
    await page.click("#probe", { modifiers });
    await page.waitForTimeout(500);
  }

  it.each([
    ["a file address", "file:///etc/passwd", []],
    ["an https link with alt held", "https://example.com/", ["Alt"]],
  ] as const)("%s goes nowhere", async (_, href, modifiers) => {
    const app = await suite.startApp();
    await clickLink(app, href, [...modifiers]);
    expect(app.openedUrls()).toEqual([]);
  });
});
