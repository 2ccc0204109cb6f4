// The language a screen reader reads each text in: the nearest lang attribute.
import type { Page } from "playwright-core";

/**
 * Texts read in the wrong language, as lines to report: every text with a Han
 * character (an element's own text, its placeholder, title or aria-label) must
 * be under lang="zh-CN"; an element whose whole text is English (words of Latin
 * letters, no Han) must not be, unless it is a code or the content of a control
 * named by its aria-label (read by that name). The page itself is "en".
 * What is hidden from screen readers (aria-hidden) is left out.
 */
export function languageFaults(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const han = /\p{Script=Han}/u;
    const word = /[A-Za-z]{2,}/;
    const faults: string[] = [];
    const root = document.documentElement.getAttribute("lang");
    if (root !== "en") faults.push(`the page's lang is ${root}`);
    const chinese = (el: Element) => el.closest("[lang]")?.getAttribute("lang") === "zh-CN";
    for (const el of document.body.querySelectorAll("*")) {
      if (el.closest("script, style, [aria-hidden=true]")) continue;
      const own = [...el.childNodes]
        .filter((n) => n.nodeType === Node.TEXT_NODE)
        .map((n) => n.textContent ?? "")
        .join("")
        .trim();
      const attributes = ["placeholder", "title", "aria-label"].map((a) => el.getAttribute(a) ?? "");
      for (const text of [own, ...attributes])
        if (han.test(text) && !chinese(el)) faults.push(`Chinese read as English: "${text}"`);
      // A control named by its aria-label is read by that name, not by its content.
      const named = el.closest("button[aria-label], [role][aria-label]");
      const whole = el.textContent ?? "";
      if (own && word.test(own) && !han.test(whole) && chinese(el) && el.tagName !== "CODE" && !named)
        faults.push(`English read as Chinese: "${own}"`);
    }
    return [...new Set(faults)];
  });
}
