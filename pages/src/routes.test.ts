import { describe, expect, it } from "vitest";
import { FALLBACK_ROUTE, routeFor } from "./routes";

describe("routeFor", () => {
  it.each([
    ["/popup", "/popup"],
    ["/dashboard", "/dashboard"],
    ["/settings", "/settings"],
    ["/", null],
    ["/nowhere", null],
    ["/popup/", null],
    ["/Settings", null],
    ["/constructor", null],
    ["/toString", null],
  ])("%s → %s", (path, route) => expect(routeFor(path)).toBe(route));

  it("falls back to the popup", () => expect(FALLBACK_ROUTE).toBe("/popup"));
});
