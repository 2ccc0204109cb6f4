import { describe, expect, it } from "vitest";
import { SseReader } from "./sse";

const encode = (s: string) => new TextEncoder().encode(s);

function splitEverywhere(bytes: Uint8Array): Uint8Array[][] {
  const ways: Uint8Array[][] = [];
  for (let i = 0; i <= bytes.length; i++) ways.push([bytes.slice(0, i), bytes.slice(i)]);
  return ways;
}

describe("SseReader", () => {
  const stream =
    ": open\n\n" +
    "event: provider-data-updated\ndata: null\n\n" +
    ": keep-alive\r\n\r\n" +
    "event: cli-login-timeout\r\ndata: \"codex\"\r\n\r\n" +
    'event: auto-detect-results\rdata: {"kimi":true,\rdata: "智谱":true}\r\r';
  const expected = [
    { event: "provider-data-updated", data: "null" },
    { event: "cli-login-timeout", data: '"codex"' },
    { event: "auto-detect-results", data: '{"kimi":true,\n"智谱":true}' },
  ];

  it("reads the whole stream in one chunk", () => {
    expect(new SseReader().push(encode(stream))).toEqual(expected);
  });

  it("gives the same events whatever byte the stream is split at", () => {
    for (const chunks of splitEverywhere(encode(stream))) {
      const reader = new SseReader();
      const got = chunks.flatMap((c) => reader.push(c));
      expect(got).toEqual(expected);
    }
  });

  it("byte by byte, through multi-byte characters", () => {
    const reader = new SseReader();
    const got = [...encode(stream)].flatMap((b) => reader.push(new Uint8Array([b])));
    expect(got).toEqual(expected);
  });

  it("waits for the blank line; a block without data is no event", () => {
    const reader = new SseReader();
    expect(reader.push("event: alert-fired\ndata: null\n")).toEqual([]);
    expect(reader.push("\n")).toEqual([{ event: "alert-fired", data: "null" }]);
    expect(reader.push("event: lonely\n\n")).toEqual([]);
    expect(reader.push("data:x\n\n")).toEqual([{ event: "message", data: "x" }]);
  });
});
