// Contrast ratios of what a page draws, from its computed styles. Colours in any
// CSS form (rgb, hex, hsl, color(), oklch/oklab/lab/lch, color-mix, currentcolor,
// transparent) are turned into the sRGB the page shows by a canvas, never by
// reading numbers out of the text: Tailwind writes oklch() and lab(). Each colour
// is composited over the grounds behind it down the ancestor chain onto the
// page's white, and a faded ancestor (opacity) mixes its whole subtree with what
// lies behind it, as the browser paints it. Ratios by relative luminance. Provider
// letter tiles count as graphics: their letter on the tile.
import type { Locator, Page } from "playwright-core";

export type Rgba = [number, number, number, number];

/** The WCAG 2.2 AA floors: text, and graphical parts that carry meaning. */
export const TEXT_MIN_CONTRAST = 4.5;
export const GRAPHIC_MIN_CONTRAST = 3;

/** Reads the rgb() texts the measurements below give (never computed styles). */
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

/** What one measured text or graphical part shows: its colour and the ground behind it, as rgb() texts. */
export interface Drawn {
  /** The text or, for a graphical part, what it is. */
  text: string;
  /** The nearest ancestor's data-* attribute (or the element's tag), to find it by. */
  where: string;
  colour: string;
  ground: string;
}

export interface Measured extends Drawn {
  ratio: number;
}

export interface PageContrasts {
  texts: Measured[];
  graphics: Measured[];
  /** Texts of disabled (or aria-disabled) controls: WCAG 1.4.3 exempts inactive user interface components. */
  exempt: string[];
  /** Elements under a background image or gradient, whose ground a colour cannot give. */
  unknownGrounds: string[];
}

interface SweepOptions {
  root: string;
  /** Only texts in these CSS colours (custom properties such as "--text-muted" are read on the root). */
  colours: string[] | null;
  /** Only the drawn ground of the first element `root` selects. */
  groundOnly?: boolean;
  /** Only the focus ring of the focused element: its outline, the ground around it, what clips it. */
  ringOnly?: boolean;
}

/**
 * In the page, self-contained (it is sent as text): every visible text under
 * `root` and the graphical parts that carry meaning, each with its drawn colour
 * and ground. Inner helpers are arrow functions so that the text stays plain.
 */
function sweep({ root, colours, groundOnly, ringOnly }: SweepOptions) {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext("2d", { willReadFrequently: true })!;
  type Rgb = [number, number, number];
  const rgb = (c: Rgb) => `rgb(${c.join(", ")})`;
  const read = (): Rgb => {
    const d = ctx.getImageData(0, 0, 1, 1).data;
    return [d[0], d[1], d[2]];
  };
  // A colour the canvas cannot read leaves its fill style as it was: two different
  // styles before it then stay different.
  const readable = new Map<string, boolean>();
  const setFill = (css: string) => {
    if (!readable.has(css)) {
      ctx.fillStyle = "#010203";
      ctx.fillStyle = css;
      const first = ctx.fillStyle;
      ctx.fillStyle = "#040506";
      ctx.fillStyle = css;
      readable.set(css, first === ctx.fillStyle);
    }
    if (!readable.get(css)) throw new Error(`the canvas cannot read the colour ${css}`);
    ctx.fillStyle = css;
  };
  /** `css` painted over an opaque ground, as the 8-bit sRGB the page shows. */
  const over = (css: string, ground: Rgb, el: Element): Rgb => {
    const resolved = css.replace(/currentcolor/gi, getComputedStyle(el).color);
    ctx.globalAlpha = 1;
    ctx.fillStyle = rgb(ground);
    ctx.fillRect(0, 0, 1, 1);
    setFill(resolved);
    ctx.fillRect(0, 0, 1, 1);
    return read();
  };
  /** A faded layer: `inside` shown at `alpha` over `outside`. */
  const fade = (outside: Rgb, inside: Rgb, alpha: number): Rgb => {
    ctx.globalAlpha = 1;
    ctx.fillStyle = rgb(outside);
    ctx.fillRect(0, 0, 1, 1);
    ctx.globalAlpha = alpha;
    ctx.fillStyle = rgb(inside);
    ctx.fillRect(0, 0, 1, 1);
    ctx.globalAlpha = 1;
    return read();
  };
  const unknownGrounds: string[] = [];
  // Controls that cannot act: disabled, or aria-disabled (which keeps them focusable).
  const INACTIVE = ':disabled, [aria-disabled="true"]';
  const whereOf = (el: Element) => {
    for (let n: Element | null = el; n; n = n.parentElement) {
      const data = [...n.attributes].find((a) => a.name.startsWith("data-"));
      if (data) return data.value ? `${data.name}=${data.value}` : data.name;
    }
    return el.tagName.toLowerCase();
  };
  /**
   * The ground an element's own background shows and, when given, a colour
   * painted on it; both after every ancestor's opacity. Without its own
   * background: what the element paints outside its box (its outline) on the
   * ground around it, faded with it. An element's opacity
   * mixes its whole subtree with what lay behind it: with source-over, that is
   * the subtree painted straight over it and then mixed by the opacity.
   */
  const drawn = (el: Element, colour?: string, ownBackground = true) => {
    const chain: Element[] = [];
    for (let n: Element | null = el; n; n = n.parentElement) chain.unshift(n);
    let ground: Rgb = [255, 255, 255];
    const layers: { outside: Rgb; alpha: number }[] = [];
    for (const n of chain) {
      const style = getComputedStyle(n);
      const alpha = Number(style.opacity);
      if (alpha < 1) layers.push({ outside: ground, alpha });
      if (n === el && !ownBackground) continue;
      if (style.backgroundImage !== "none") unknownGrounds.push(whereOf(n));
      ground = over(style.backgroundColor, ground, n);
    }
    let painted = colour === undefined ? null : over(colour, ground, el);
    for (const { outside, alpha } of layers.reverse()) {
      ground = fade(outside, ground, alpha);
      if (painted) painted = fade(outside, painted, alpha);
    }
    return { ground, painted };
  };
  if (ringOnly) {
    const el = document.activeElement;
    if (!el || el === document.body) return { texts: [], graphics: [], exempt: [], unknownGrounds, ground: null, ring: null };
    const style = getComputedStyle(el);
    const width = parseFloat(style.outlineWidth) || 0;
    const offset = parseFloat(style.outlineOffset) || 0;
    // The ring lies outside the control (a positive offset) on the ground around
    // it, and fades with the control.
    const { ground, painted } = drawn(el, style.outlineColor, false);
    const box = el.getBoundingClientRect();
    const reach = offset + width;
    const clippedBy: string[] = [];
    for (let n = el.parentElement; n && n !== document.documentElement; n = n.parentElement) {
      const o = getComputedStyle(n);
      if (o.overflowX === "visible" && o.overflowY === "visible") continue;
      const c = n.getBoundingClientRect();
      const inside =
        box.left - reach >= c.left + n.clientLeft - 0.5 &&
        box.top - reach >= c.top + n.clientTop - 0.5 &&
        box.right + reach <= c.left + n.clientLeft + n.clientWidth + 0.5 &&
        box.bottom + reach <= c.top + n.clientTop + n.clientHeight + 0.5;
      if (!inside) clippedBy.push(whereOf(n));
    }
    const name = el.getAttribute("aria-label") ?? (el as HTMLElement).innerText?.trim() ?? el.tagName.toLowerCase();
    return {
      texts: [],
      graphics: [],
      exempt: [],
      unknownGrounds,
      ground: null,
      ring: { name: name || el.tagName.toLowerCase(), style: style.outlineStyle, width, offset, colour: rgb(painted!), ground: rgb(ground), clippedBy },
    };
  }
  if (groundOnly) {
    const el = document.querySelector(root);
    if (!el) throw new Error(`nothing matches ${root}`);
    return { texts: [], graphics: [], exempt: [], unknownGrounds, ground: rgb(drawn(el).ground) };
  }
  const visible = (el: Element) => {
    if (!el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return false;
    const box = el.getBoundingClientRect();
    // Text kept for screen readers only is clipped to a pixel.
    return box.width > 1 && box.height > 1;
  };
  // Colour emoji draw their own colours: a text of nothing else is a picture.
  const pictureOnly = /^(?:\s|\u200d|\p{Emoji_Presentation}|\p{Emoji}\ufe0f|\p{Emoji_Modifier})+$/u;
  const probe = document.createElement("span");
  document.body.append(probe);
  const wanted =
    colours &&
    colours.map((c) => {
      probe.style.color = c.startsWith("--") ? `var(${c})` : c;
      return getComputedStyle(probe).color;
    });
  probe.remove();

  const texts: Drawn[] = [];
  const exempt: string[] = [];
  const elements = [...document.querySelectorAll(`${root}, ${root} *`)];
  for (const el of elements) {
    if (el.closest(".provider-mark, svg, option, script, style")) continue;
    const style = getComputedStyle(el);
    let text = "";
    let colour = style.webkitTextFillColor || style.color;
    if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) {
      if (["checkbox", "radio", "range", "hidden", "color"].includes(el.type)) continue;
      text = el.value || el.placeholder;
      if (!el.value) colour = getComputedStyle(el, "::placeholder").color;
    } else if (el instanceof HTMLSelectElement) {
      text = el.selectedOptions[0]?.text ?? "";
    } else {
      text = [...el.childNodes]
        .filter((n) => n.nodeType === Node.TEXT_NODE)
        .map((n) => n.textContent ?? "")
        .join("");
    }
    text = text.trim();
    if (!text || pictureOnly.test(text) || !visible(el)) continue;
    if (wanted && !wanted.includes(style.color)) continue;
    if (el.closest(INACTIVE)) {
      exempt.push(text);
      continue;
    }
    const { ground, painted } = drawn(el, colour);
    texts.push({ text, where: whereOf(el), colour: rgb(painted!), ground: rgb(ground) });
  }

  // Graphical parts that carry meaning, each against what lies behind it.
  const graphics: Drawn[] = [];
  const behind = (el: Element) => drawn(el.parentElement ?? el).ground;
  const add = (what: string, el: Element, colour: Rgb, ground: Rgb) =>
    graphics.push({ text: what, where: whereOf(el), colour: rgb(colour), ground: rgb(ground) });
  if (!wanted)
    for (const el of elements) {
      if (!visible(el) || el.closest(INACTIVE)) continue;
      if (el.classList.contains("provider-mark")) {
        // A letter tile: the letter on its tile, after any fading around it. A logo draws its own.
        if (el.querySelector("img")) continue;
        const { ground, painted } = drawn(el, getComputedStyle(el).color);
        add(`provider mark ${el.textContent?.trim() ?? ""}`, el, painted!, ground);
      } else if (el.getAttribute("role") === "switch") {
        // The pill's track on the row, and the knob whose side tells the state on the track.
        const track = drawn(el).ground;
        add(`switch track (${el.getAttribute("aria-checked") === "true" ? "on" : "off"})`, el, track, behind(el));
        const knob = el.firstElementChild;
        if (knob) add("switch knob", knob, drawn(knob).ground, track);
      } else if (el.parentElement?.hasAttribute("data-bar") && el.getBoundingClientRect().height > 0) {
        const newest = !el.parentElement.nextElementSibling;
        const chart = el.closest("[data-history-chart]")!;
        add(newest ? "newest chart bar" : "older chart bar", chart.parentElement ?? chart, drawn(el).ground, behind(chart));
      } else if (el instanceof SVGSVGElement && !el.closest(".provider-mark")) {
        // An icon: its strokes (or fills) on the ground it sits on.
        const shape = el.querySelector("path, circle, rect, line, polyline, polygon, ellipse") ?? el;
        const s = getComputedStyle(shape);
        const paint = s.stroke !== "none" ? s.stroke : s.fill;
        if (paint === "none") continue;
        const { ground, painted } = drawn(shape, paint);
        add(`icon in ${el.parentElement?.getAttribute("title") ?? el.parentElement?.textContent?.trim() ?? "?"}`, el, painted!, ground);
      }
    }
  return { texts, graphics, exempt, unknownGrounds: [...new Set(unknownGrounds)], ground: null };
}

const withRatio = (d: Drawn): Measured => ({ ...d, ratio: Math.round(contrast(d.colour, d.ground) * 100) / 100 });

/**
 * Every visible text under `root` (the whole page by default) and the graphical
 * parts that carry meaning (switch tracks and knobs, chart bars, icons), in one
 * evaluation of the page.
 */
export async function pageContrasts(page: Page, root = "body"): Promise<PageContrasts> {
  const { ground: _, ...found } = await page.evaluate(sweep, { root, colours: null });
  return { ...found, texts: found.texts.map(withRatio), graphics: found.graphics.map(withRatio) };
}

/** What stays under a floor, once each, as readable lines ("Save rgb(…) on rgb(…): 2.98 [data-…]"). */
export function below(measured: readonly Measured[], floor: number): string[] {
  const lines = measured.filter((m) => m.ratio < floor).map((m) => `${m.text} ${m.colour} on ${m.ground}: ${m.ratio} [${m.where}]`);
  return [...new Set(lines)];
}

/** The lowest ratio of a list, with what has it. */
export function lowest(measured: readonly Measured[]): Measured | undefined {
  return [...measured].sort((a, b) => a.ratio - b.ratio)[0];
}

/** The opaque colour an element's background shows. */
export async function groundOf(locator: Locator): Promise<string> {
  const marker = `probe-${Math.random().toString(36).slice(2)}`;
  await locator.evaluate((el, m) => el.setAttribute("data-ground-probe", m), marker);
  try {
    const found = await locator.page().evaluate(sweep, { root: `[data-ground-probe="${marker}"]`, colours: null, groundOnly: true });
    return found.ground!;
  } finally {
    await locator.evaluate((el) => el.removeAttribute("data-ground-probe"));
  }
}

/** The colour of the ground behind an element: its parent's drawn background. */
export async function groundBehind(locator: Locator): Promise<string> {
  return groundOf(locator.locator("xpath=.."));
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
  const found = await page.evaluate(sweep, { root, colours: ["--text-primary", "--text-secondary", "--text-muted"] });
  return found.texts.map(withRatio).map(({ text, ratio }) => ({ text, ratio }));
}

/** A theme colour (a custom property such as "--red") as the page computes it. */
export function themeColour(page: Page, property: string): Promise<string> {
  return page.evaluate((name) => {
    const probe = document.createElement("span");
    probe.style.color = `var(${name})`;
    document.body.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return colour;
  }, property);
}

export interface FocusRing {
  /** The focused control's name. */
  name: string;
  style: string;
  width: number;
  offset: number;
  colour: string;
  ground: string;
  ratio: number;
  /** Scrolling or clipping ancestors the ring reaches past. */
  clippedBy: string[];
}

/** The outline of the focused element as the page draws it; null when nothing has focus. */
export async function focusRing(page: Page): Promise<FocusRing | null> {
  const { ring } = (await page.evaluate(sweep, { root: "body", colours: null, ringOnly: true })) as {
    ring: Omit<FocusRing, "ratio"> | null;
  };
  return ring && { ...ring, ratio: Math.round(contrast(ring.colour, ring.ground) * 100) / 100 };
}
