import { describe, expect, it } from "vitest";
import { externalLinkTarget, type LinkClick } from "./links";

const plain: LinkClick = { button: 0, metaKey: false, altKey: false, ctrlKey: false, shiftKey: false, defaultPrevented: false };
const base = "http://127.0.0.1:4000/popup";

describe("externalLinkTarget", () => {
  it.each<[string, Partial<LinkClick>, string | null, string | null, string | null]>([
    ["_blank https", {}, "https://example.com/a?b=1", "_blank", "https://example.com/a?b=1"],
    ["_blank http", {}, "http://example.com", "_blank", "http://example.com/"],
    ["_blank mailto", {}, "mailto:me@example.com", "_blank", "mailto:me@example.com"],
    ["_blank tel", {}, "tel:+12345", "_blank", "tel:+12345"],
    ["ctrl held, no target", { ctrlKey: true }, "https://example.com", null, "https://example.com/"],
    ["shift held, no target", { shiftKey: true }, "https://example.com", null, "https://example.com/"],
    ["same window, no modifier", {}, "https://example.com", null, null],
    ["alt held", { altKey: true }, "https://example.com", "_blank", null],
    ["meta held", { metaKey: true }, "https://example.com", "_blank", null],
    ["middle button", { button: 1 }, "https://example.com", "_blank", null],
    ["handled by the page", { defaultPrevented: true }, "https://example.com", "_blank", null],
    ["file address", {}, "file:///etc/passwd", "_blank", null],
    ["javascript address", {}, "javascript:alert(1)", "_blank", null],
    ["no address", {}, null, "_blank", null],
    ["relative address resolves to the local page", {}, "/dashboard", "_blank", "http://127.0.0.1:4000/dashboard"],
    ["scheme in capitals", {}, "HTTPS://EXAMPLE.COM", "_blank", "https://example.com/"],
  ])("%s", (_, click, href, target, expected) => {
    expect(externalLinkTarget({ ...plain, ...click }, href, target, base)).toBe(expected);
  });
});
