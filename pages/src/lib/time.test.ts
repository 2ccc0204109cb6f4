import { describe, expect, it } from "vitest";
import { localDate, parseInstant } from "./time";

describe("parseInstant", () => {
  it.each([
    ["2026-03-10 07:00:00", "2026-03-10T07:00:00.000Z"], // SQLite text is UTC, not local
    ["2026-03-10T07:00:00Z", "2026-03-10T07:00:00.000Z"],
    ["2026-03-10T07:00:00.250+00:00", "2026-03-10T07:00:00.250Z"],
    ["2026-03-10T15:00:00+08:00", "2026-03-10T07:00:00.000Z"],
    ["2026-03-10T07:00:00", "2026-03-10T07:00:00.000Z"],
    ["2026-03-10", "2026-03-10T00:00:00.000Z"],
    [" 2026-03-10 07:00:00 ", "2026-03-10T07:00:00.000Z"],
  ])("%j → %s", (text, iso) => {
    expect(new Date(parseInstant(text)!).toISOString()).toBe(iso);
  });

  it.each([[null], [undefined], [""], ["6m0s"], ["1"], ["1712345678"], ["Tue, 10 Mar 2026 07:00:00 GMT"], ["2026-02-30x"]])(
    "%j is not a time",
    (text) => expect(parseInstant(text)).toBeNull(),
  );

  it("localDate uses the local calendar", () => {
    // 03:00 UTC on the 10th is still the 9th in Los Angeles.
    expect(localDate(Date.parse("2026-03-10T03:00:00Z"))).toBe("2026-03-09");
  });
});
