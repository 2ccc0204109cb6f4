// Links that leave the application: a plain primary click on a link that opens a
// new window (target "_blank", or ctrl/shift held) to an http, https, mailto or
// tel address goes to the desktop's default handler instead of the web view.
// Clicks a view handled itself, and every other link, behave as usual.
import { openInBrowser } from "../ipc/shell";

const HANDED_OVER = new Set(["http:", "https:", "mailto:", "tel:"]);

export interface LinkClick {
  button: number;
  metaKey: boolean;
  altKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  defaultPrevented: boolean;
}

/** The address to hand to the default handler for this click, or null. */
export function externalLinkTarget(click: LinkClick, href: string | null, target: string | null, base: string): string | null {
  if (click.defaultPrevented || click.button !== 0 || click.metaKey || click.altKey) return null;
  if (!href) return null;
  if (target !== "_blank" && !click.ctrlKey && !click.shiftKey) return null;
  let url: URL;
  try {
    url = new URL(href, base);
  } catch {
    return null;
  }
  return HANDED_OVER.has(url.protocol) ? url.href : null;
}

function onClick(event: MouseEvent) {
  const start = event.target instanceof Element ? event.target : null;
  const anchor = start?.closest("a");
  if (!anchor) return;
  const address = externalLinkTarget(event, anchor.getAttribute("href"), anchor.getAttribute("target"), document.baseURI);
  if (!address) return;
  event.preventDefault();
  openInBrowser(address).catch((e) => console.error("openInBrowser failed:", e));
}

/** Installs the rule once per page; listens last (bubble phase) so views decide first. */
export function installLinkRule(): () => void {
  window.addEventListener("click", onClick);
  return () => window.removeEventListener("click", onClick);
}
