// Contrast ratios of what a page draws, from its computed styles: colours are
// composited over the backgrounds behind them (translucent grounds and faded
// ancestors included), then compared by relative luminance.
import type { Locator, Page } from "playwright-core";

export type Rgba = [number, number, number, number];

export function parseColour(text: string): Rgba {
  const m = /rgba?\(([^)]+)\)/.exec(text);
  if (!m) throw new Error(`not an rgb() colour: ${text}`);
  const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
  return [r, g, b, a];
}

function luminance([r, g, b]: Rgba): number {
  const channel = (c: number) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

/** The contrast ratio of two opaque colours, 1 to 21. */
export function contrast(a: Rgba | string, b: Rgba | string): number {
  const [la, lb] = [typeof a === "string" ? parseColour(a) : a, typeof b === "string" ? parseColour(b) : b].map(luminance);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/**
 * In the page: the opaque colour an element's own background shows (its ground
 * over whatever lies behind it), and the colour its text shows after every
 * ancestor's opacity. Both as rgb() texts.
 */
function drawnColours(el: Element): { ground: string; text: string } {
  const parse = (t: string) => {
    const m = /rgba?\(([^)]+)\)/.exec(t);
    const [r, g, b, a = 1] = (m ? m[1] : "0,0,0,0").split(/[ ,/]+/).filter(Boolean).map(Number);
    return [r, g, b, a];
  };
  const over = (top: number[], under: number[], alpha = top[3]) =>
    [0, 1, 2].map((i) => top[i] * alpha + under[i] * (1 - alpha)).concat(1);
  // Grounds from the element up to the root, nearest first; the page is white under all.
  const grounds: number[][] = [];
  let opacity = 1;
  for (let node: Element | null = el; node; node = node.parentElement) {
    const style = getComputedStyle(node);
    grounds.push(parse(style.backgroundColor));
    opacity *= Number(style.opacity);
  }
  let ground = [255, 255, 255, 1];
  for (const g of grounds.reverse()) ground = over(g, ground);
  // A faded ancestor lets the window show through; counted as the text's own fading.
  const text = over(parse(getComputedStyle(el).color), ground, parse(getComputedStyle(el).color)[3] * opacity);
  const rgb = (c: number[]) => `rgb(${c.slice(0, 3).map((v) => Math.round(v)).join(", ")})`;
  return { ground: rgb(ground), text: rgb(text) };
}

/** The opaque colour an element's background shows. */
export async function groundOf(locator: Locator): Promise<string> {
  return (await locator.evaluate(drawnColours)).ground;
}

/** The colour of the ground behind an element: its parent's drawn background. */
export async function groundBehind(locator: Locator): Promise<string> {
  return (await locator.locator("xpath=..").evaluate(drawnColours)).ground;
}

export interface TextContrast {
  text: string;
  ratio: number;
}

/**
 * Every element under `root` with text of its own drawn in one of the theme's grey
 * text colours (--text-primary, --text-secondary, --text-muted), with its ratio
 * against the ground behind it. Provider marks are pictures, not text: left out.
 */
export async function greyTextContrasts(page: Page, root: string): Promise<TextContrast[]> {
  const found = await page.evaluate(
    ([selector, fn]) => {
      const drawn = new Function(`return (${fn})`)() as (el: Element) => { ground: string; text: string };
      const probe = document.createElement("span");
      document.body.append(probe);
      const greys = ["--text-primary", "--text-secondary", "--text-muted"].map((v) => {
        probe.style.color = `var(${v})`;
        return getComputedStyle(probe).color;
      });
      probe.remove();
      const out: { text: string; ground: string; colour: string }[] = [];
      for (const el of document.querySelectorAll(`${selector}, ${selector} *`)) {
        const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent ?? "").join("").trim();
        if (!own || el.closest(".provider-mark") || !greys.includes(getComputedStyle(el).color)) continue;
        const { ground, text } = drawn(el);
        out.push({ text: own, ground, colour: text });
      }
      return out;
    },
    [root, drawnColours.toString()] as const,
  );
  return found.map((f) => ({ text: f.text, ratio: contrast(f.colour, f.ground) }));
}
