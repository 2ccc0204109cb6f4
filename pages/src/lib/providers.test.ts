import { describe, expect, it } from "vitest";
import type { ProviderData } from "../ipc/records";
import { isConnected, isNotConfigured, sortProviders } from "./providers";
import { replaceProvider } from "../hooks/data";
import { providerRecord } from "./testRecords";

const record = (id: string, over: Partial<ProviderData> = {}) => providerRecord(id, over);

const billing = { provider_id: "x", period_start: "", period_end: "", cost_usd: 1, currency: "USD", raw_json: null };
const quota = { provider_id: "x", quota_type: "q", used: 1, limit_val: null, resets_at: null };
const notConfigured = "No credential configured for this provider";

describe("provider rules", () => {
  it("not configured and connected", () => {
    expect(isNotConfigured(record("a", { error: notConfigured }))).toBe(true);
    expect(isNotConfigured(record("a", { error: "HTTP 401" }))).toBe(false);
    expect(isConnected(record("a", { error: "HTTP 401" }))).toBe(true);
    expect(isConnected(record("a", { error: notConfigured }))).toBe(false);
    // A subscription always counts as connected.
    expect(isConnected(record("custom_3", { error: notConfigured }))).toBe(true);
  });

  it("sortProviders: data first, then no data, then not configured; ties keep the answer's order", () => {
    const list = [
      record("nc1", { error: notConfigured }),
      record("empty1"),
      record("quota", { quotas: [quota] }),
      record("nc-with-data", { error: notConfigured, billing }),
      record("billing", { billing }),
      record("empty2", { error: "HTTP 500" }),
    ];
    expect(sortProviders(list).map((p) => p.provider_id)).toEqual([
      "quota",
      "billing",
      "empty1",
      "empty2",
      "nc1",
      "nc-with-data",
    ]);
    expect(list[0].provider_id).toBe("nc1"); // the input is left as it was
  });

  it("a refresh answer replaces its record in place; an unknown id is dropped", () => {
    const list = [record("a"), record("b"), record("c")];
    const newB = record("b", { billing });
    expect(replaceProvider(list, newB)).toEqual([list[0], newB, list[2]]);
    expect(replaceProvider(list, record("zz")).map((p) => p.provider_id)).toEqual(["a", "b", "c"]);
    expect(replaceProvider(undefined, newB)).toEqual([newB]);
  });
});
