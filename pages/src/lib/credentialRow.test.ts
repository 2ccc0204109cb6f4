import { describe, expect, it } from "vitest";
import type { BillingSnapshot, ProviderData } from "../ipc/records";
import { providerRecord, quotaRow } from "./testRecords";
import { CREDENTIAL_CATALOG } from "./credentialCatalog";
import { applyScanResults, foundUnsavedText, keyState, meterRows, monthCostText, rowBadges, rowErrorText } from "./credentialRow";

const record = (id: string, over: Partial<ProviderData> = {}) => providerRecord(id, over, true);
const billing = (cost: number, currency = "USD"): BillingSnapshot => ({
  provider_id: "x",
  period_start: "2026-12-01",
  period_end: "2026-12-31",
  cost_usd: cost,
  currency,
  raw_json: null,
});
const quota = quotaRow;

describe("scan results", () => {
  it("marks present, truthy entries found and every other row not found", () => {
    const ids = CREDENTIAL_CATALOG.map((e) => e.id);
    const states = applyScanResults(ids, { openai: true, kimi: false, codex: true, toString: true });
    expect(states.openai).toBe("found");
    expect(states.kimi).toBe("not_found");
    expect(states.cursor).toBe("not_found");
    expect(Object.keys(states)).toEqual(ids);
    expect(applyScanResults(["cursor"], null)).toEqual({ cursor: "not_found" });
  });

  it.each([
    ["none", "loading", ["scanning"]],
    ["saved", "loading", ["connected", "scanning"]],
    ["found_unsaved", "loading", ["found_unsaved", "scanning"]],
    ["none", "found", ["found"]],
    ["saved", "found", ["connected"]],
    ["found_unsaved", "found", ["found_unsaved"]],
    ["none", "not_found", ["not_found"]],
    ["saved", "not_found", ["connected"]],
    ["found_unsaved", "not_found", ["found_unsaved"]],
    ["none", "idle", []],
  ] as const)("key %s, state %s: %j", (key, state, badges) => {
    expect(rowBadges(key, state)).toEqual(badges);
  });

  it.each([
    [{ app_saved: true, auto_detected: false }, "saved"],
    // A stored credential outranks a find.
    [{ app_saved: true, auto_detected: true }, "saved"],
    [{ app_saved: false, auto_detected: true }, "found_unsaved"],
    [{ app_saved: false, auto_detected: false }, "none"],
    [null, "none"],
  ] as const)("status %j is %s", (status, key) => {
    expect(keyState(status)).toBe(key);
  });

  it("names the failed save's error when the status carries one", () => {
    expect(foundUnsavedText({ save_error: "The Secret Service is not available" })).toBe(
      "Found on this machine and used for refreshes — not saved to the keyring: The Secret Service is not available",
    );
    for (const save_error of [undefined, null, "  "])
      expect(foundUnsavedText({ save_error })).toBe("Found on this machine and used for refreshes — not saved to the keyring.");
  });
});

describe("live figures", () => {
  it("shows the month's cost as the cards do, only for rows whose panel does not", () => {
    expect(monthCostText("openai", record("openai", { billing: billing(1234.5) }))).toBe("$1,234.50");
    expect(monthCostText("cursor", record("cursor", { billing: billing(-3, "CNY") }))).toBe("-¥3.00");
    expect(monthCostText("deepseek", record("deepseek", { billing: billing(3) }))).toBeNull();
    expect(monthCostText("openai", record("openai"))).toBeNull();
    // An ordinary key: the note, never an older figure.
    expect(monthCostText("openai", record("openai", { billing: billing(9), quotas: [quota("admin_key_needed", 1, null)] }))).toBe(
      "Month cost needs an Admin key",
    );
  });

  it("meters the rows with a value or a limit, for providers without a panel", () => {
    const rows = [quota("requests_per_min", 10, 60), quota("tokens_per_min", null, 0), quota("x", null, 5)];
    expect(meterRows("openai", record("openai", { quotas: rows })).rows.map((q) => q.quota_type)).toEqual(["requests_per_min", "x"]);
    expect(meterRows("anthropic", record("anthropic", { quotas: rows })).rows).toEqual([]);
    expect(meterRows("openai", record("openai", { quotas: [quota("a", 3, null)] })).noQuotaData).toBe(true);
    expect(meterRows("openai", record("openai", { quotas: [quota("admin_key_needed", 1, null)] })).rows).toEqual([]);
    expect(meterRows("openai", record("openai")).noQuotaData).toBe(false);
  });

  it("puts the not-configured message as a key problem, and shows a failed refresh beside kept figures", () => {
    const notConfigured = "No credential configured — open Settings to connect";
    expect(rowErrorText(record("openai", { error: notConfigured }))).toBe("Key 格式无效或无权限");
    expect(rowErrorText(record("openai", { error: "Unauthorized: bad key" }))).toBe("Unauthorized: bad key");
    expect(rowErrorText(record("openai", { error: "HTTP 500", billing: billing(1) }))).toBe("HTTP 500");
    expect(rowErrorText(record("openai", { error: notConfigured, billing: billing(1) }))).toBeNull();
    expect(rowErrorText(record("openai", { billing: billing(1) }))).toBeNull();
  });
});
