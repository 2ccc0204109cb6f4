// Where the keyboard focus is, for the focus tests.
import { expect } from "vitest";
import type { Locator, Page } from "playwright-core";

/** What has focus, in words, for a failure message. */
export const focusedText = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "the page body";
    return `${el.tagName.toLowerCase()} ${el.getAttribute("aria-label") ?? el.textContent?.trim() ?? ""}`.trim();
  });

export async function expectFocused(page: Page, target: Locator, what: string) {
  const has = await target.evaluate((el) => el === document.activeElement);
  expect(has, `${what}: focus is on ${await focusedText(page)}`).toBe(true);
}
