import { describe, expect, it } from "vitest";
import type { QuotaSnapshot } from "../ipc/records";
import { providerRecord, quotaRow } from "./testRecords";
import {
  LOGIN_WATCH_LIMIT_MS,
  extractDeviceCode,
  isOwnTimeout,
  loginPanelInputs,
  loginShown,
  watchLimitMs,
} from "./cliLogin";

const row = (quotaType: string, used: number | null = 1) => quotaRow(quotaType, used);
const record = (id: string, quotas: QuotaSnapshot[], authMode: string | null = null) => {
  const r = providerRecord(id, { quotas }, true);
  r.credential.auth_mode = authMode;
  return r;
};

describe("extractDeviceCode", () => {
  it.each([
    [" ABCD-12345 ", "ABCD-12345"],
    ["   ", null],
    ["", null],
    [null, null],
  ])("%j gives %j", (code, expected) => {
    expect(extractDeviceCode({ device_code: code })).toBe(expected);
  });
});

describe("loginShown", () => {
  // A refresh of the provider that does not carry the login keeps the wait.
  it.each([
    ["claude_oauth", undefined, false],
    ["claude_oauth", record("claude_code", [row("claude_code_lookback_tokens")]), false],
    ["claude_oauth", record("claude_code", [row("claude_code_five_hour", 12)]), true],
    ["claude_oauth", record("claude_code", [row("claude_code_seven_day", 0)]), true],
    ["codex_device_auth", record("codex", [row("codex_auth_mode", 1), row("codex_lookback_tokens")]), false],
    ["codex_device_auth", record("codex", [row("codex_auth_mode", 4)]), false],
    ["codex_device_auth", record("codex", [row("codex_auth_mode", 0)]), true],
    ["codex_device_auth", record("codex", [row("codex_seven_day", 3)]), true],
    ["codex_device_auth", record("codex", [row("codex_monthly", 3)]), true],
    ["codex_device_auth", record("codex", [], "chatgpt"), true],
    ["codex_device_auth", record("codex", [], "apikey_openai"), false],
  ] as const)("%s with %j: %s", (action, rec, expected) => {
    expect(loginShown(action, rec)).toBe(expected);
  });
});

describe("isOwnTimeout", () => {
  const start = 1_000;
  it("takes the panel's provider once the watcher's whole limit has passed", () => {
    expect(isOwnTimeout("codex", "codex_device_auth", start, start + LOGIN_WATCH_LIMIT_MS + 200)).toBe(true);
    expect(isOwnTimeout("claude_code", "claude_oauth", start, start + LOGIN_WATCH_LIMIT_MS)).toBe(true);
  });
  it("ignores the other provider, and an earlier attempt's watcher that gives up sooner", () => {
    expect(isOwnTimeout("claude_code", "codex_device_auth", start, start + LOGIN_WATCH_LIMIT_MS + 200)).toBe(false);
    expect(isOwnTimeout("codex", "codex_device_auth", start, start + 120_000)).toBe(false);
    expect(isOwnTimeout(null, "codex_device_auth", start, start + LOGIN_WATCH_LIMIT_MS + 200)).toBe(false);
  });
  it("measures against the limit the answer carried", () => {
    expect(isOwnTimeout("codex", "codex_device_auth", start, start + 4_000, 4_000)).toBe(true);
    expect(isOwnTimeout("codex", "codex_device_auth", start, start + 3_999, 4_000)).toBe(false);
  });
});

describe("watchLimitMs", () => {
  it.each([
    [4_000, 4_000],
    [undefined, LOGIN_WATCH_LIMIT_MS],
    [0, LOGIN_WATCH_LIMIT_MS],
    [-1, LOGIN_WATCH_LIMIT_MS],
    [Number.NaN, LOGIN_WATCH_LIMIT_MS],
  ])("%s gives %s", (limit, expected) => {
    expect(watchLimitMs({ watch_limit_ms: limit })).toBe(expected);
  });
});

describe("loginPanelInputs", () => {
  it("warns before a Codex switch only while the CLI holds an API key", () => {
    expect(loginPanelInputs("codex", record("codex", [row("codex_auth_mode", 2)])).switchWarning).toMatch(/覆盖当前的 API Key/);
    expect(loginPanelInputs("codex", record("codex", [row("codex_auth_mode", 4)])).switchWarning).toBeNull();
    expect(loginPanelInputs("codex", undefined).switchWarning).toBeNull();
    expect(loginPanelInputs("claude_code", undefined)).toMatchObject({ loginAction: "claude_oauth", switchWarning: null });
  });
});
