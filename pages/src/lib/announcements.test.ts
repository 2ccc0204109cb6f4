import { describe, expect, it } from "vitest";
import { refreshAllText, refreshOneText } from "./announcements";
import { isChinese, langOf } from "./lang";
import { providerRecord } from "./testRecords";

const NOT_CONFIGURED = "No credential configured — open Settings to connect";
const ok = (name: string) => providerRecord(name.toLowerCase(), { display_name: name });
const failed = (name: string) => providerRecord(name.toLowerCase(), { display_name: name, error: "HTTP 503: busy" });

describe("refresh announcements", () => {
  it.each([
    ["every record fine", [ok("OpenAI"), ok("Kimi")], "All providers refreshed"],
    // A provider without a credential has nothing to refresh: not an error of the refresh.
    ["a provider not configured", [ok("OpenAI"), providerRecord("cursor", { display_name: "Cursor", error: NOT_CONFIGURED })], "All providers refreshed"],
    ["one error", [ok("OpenAI"), failed("DeepSeek")], "Providers refreshed, 1 with an error: DeepSeek"],
    ["two errors", [failed("DeepSeek"), ok("OpenAI"), failed("Kimi")], "Providers refreshed, 2 with errors: DeepSeek, Kimi"],
  ])("all: %s", (_, list, text) => {
    expect(refreshAllText(list)).toBe(text);
  });

  it("one: with and without its error", () => {
    expect(refreshOneText(ok("OpenAI"))).toBe("OpenAI refreshed");
    expect(refreshOneText(failed("DeepSeek"))).toBe("DeepSeek refreshed with an error: HTTP 503: busy");
  });
});

describe("language of a text", () => {
  it.each([
    ["Anthropic", undefined],
    ["打开 Anthropic Billing →", "zh-CN"],
    ["Kimi (月之暗面)", "zh-CN"],
    ["¥49.50 · 12.0万", "zh-CN"],
    ["$1,234.50", undefined],
    // Full-width punctuation alone is no Chinese word.
    ["（）。", undefined],
    [null, undefined],
  ])("%s", (text, lang) => {
    expect(langOf(text)).toBe(lang);
    expect(isChinese(text)).toBe(lang !== undefined);
  });
});
