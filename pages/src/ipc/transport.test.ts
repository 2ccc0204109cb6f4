import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { commandApi } from "./commands";
import { listen, RECONNECT_DELAY_MS, TOKEN_HEADER } from "./transport";

type Call = { url: string; init: RequestInit };
let calls: Call[] = [];

function answer(status: number, body: string) {
  return new Response(body, { status, headers: { "Content-Type": "application/json" } });
}

beforeEach(() => {
  calls = [];
  vi.stubGlobal("window", { __LEDGERLARK__: { token: "t0ken", label: null } });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("invoke", () => {
  it("posts the arguments with the token and gives the value", async () => {
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      calls.push({ url, init });
      return answer(200, '{"ok":{"theme":"dark"}}');
    });
    await expect(commandApi.getSettings()).resolves.toEqual({ theme: "dark" });
    await commandApi.runCliLogin("codex_device_auth", true);
    await commandApi.upsertAlertRule({ provider_id: null, rule_type: "spike_24h", threshold: 2, enabled: true } as never);
    expect(calls.map((c) => [c.url, c.init.body])).toEqual([
      ["/ipc/get_settings", "{}"],
      ["/ipc/run_cli_login", '{"action":"codex_device_auth","apiKey":null,"force":true}'],
      ["/ipc/upsert_alert_rule", '{"rule":{"provider_id":null,"rule_type":"spike_24h","threshold":2,"enabled":true,"id":0}}'],
    ]);
    const headers = calls[0].init.headers as Record<string, string>;
    expect(headers[TOKEN_HEADER]).toBe("t0ken");
    expect(headers["Content-Type"]).toBe("application/json");
  });

  it.each([
    ["a command's failure", 200, '{"error":"Unknown provider: nope"}', "Unknown provider: nope"],
    ["a refusal", 401, '{"error":"Unauthorized: missing or wrong token"}', "Unauthorized: missing or wrong token"],
    ["text that is not JSON", 502, "<html>bad gateway</html>", "Unreadable answer from Ledgerlark (HTTP 502)"],
    ["JSON of another shape", 200, "[1,2]", "Unreadable answer from Ledgerlark (HTTP 200)"],
  ])("rejects with the text of %s, unchanged", async (_, status, body, text) => {
    vi.stubGlobal("fetch", async () => answer(status, body));
    await expect(commandApi.refreshProvider("nope")).rejects.toBe(text);
  });

  it("a null value is a success", async () => {
    vi.stubGlobal("fetch", async () => answer(200, '{"ok":null}'));
    await expect(commandApi.testCredential("openai", "k")).resolves.toBeNull();
  });
});

describe("listen", () => {
  // A stream that sends the given chunks and then either ends or stays open.
  function eventStream(chunks: string[], end: boolean) {
    return new Response(
      new ReadableStream({
        start(controller) {
          for (const c of chunks) controller.enqueue(new TextEncoder().encode(c));
          if (end) controller.close();
        },
      }),
      { status: 200, headers: { "Content-Type": "text/event-stream" } },
    );
  }

  it("shares one stream, delivers by name and reconnects 1 s after a drop", async () => {
    vi.useFakeTimers();
    const opened: string[] = [];
    let connection = 0;
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      opened.push(`${url} ${(init.headers as Record<string, string>)[TOKEN_HEADER]}`);
      connection++;
      if (connection === 1) return eventStream([": open\n\nevent: alert-fired\ndata: nu", "ll\n\n"], true);
      return eventStream(['event: cli-login-timeout\ndata: "codex"\n\n'], false);
    });
    const alerts: unknown[] = [];
    const timeouts: unknown[] = [];
    const stopA = listen("alert-fired", (p) => alerts.push(p));
    const stopB = listen("cli-login-timeout", (p) => timeouts.push(p));
    await vi.advanceTimersByTimeAsync(10);
    expect(opened).toEqual(["/events t0ken"]);
    expect(alerts).toEqual([null]);

    await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS - 50);
    expect(opened.length).toBe(1);
    await vi.advanceTimersByTimeAsync(100);
    expect(opened.length).toBe(2);
    expect(timeouts).toEqual(["codex"]);

    stopA();
    stopB();
    stopB(); // a second call does nothing
    await vi.advanceTimersByTimeAsync(5 * RECONNECT_DELAY_MS);
    expect(opened.length).toBe(2);
  });
});
