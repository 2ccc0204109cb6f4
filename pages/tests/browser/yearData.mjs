// A year of use of all ten providers, as the browser tests and the popup benchmark
// see it: every service answered by the fake services, the coding tools' files in
// the throw-away HOME (Codex plan login and session log, Claude Code login and
// project log, OpenCode's database, Cursor's editor state), two fixed-cost
// subscriptions, and a year of daily billing snapshots behind the current ones.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const HOUR = 3_600_000;
const DAY = 24 * HOUR;

/** The program's database inside a running app's HOME. */
/** @param {import("./harness.mjs").RunningApp} app */
export function dataDbPath(app) {
  return join(app.home, ".local/share/com.ledgerlark.app/data.db");
}

/** Runs SQL on a SQLite file with the sqlite3 shell (waits out the program's own writes). */
/** @param {string} file @param {string} sql */
export function runSql(file, sql) {
  return execFileSync("sqlite3", ["-cmd", ".timeout 10000", file], { input: sql, encoding: "utf8" });
}

/** The bytes of a new SQLite database made by `sql`. */
/** @param {string} sql */
function sqliteBytes(sql) {
  const dir = mkdtempSync(join(tmpdir(), "ll-sqlite-"));
  try {
    const file = join(dir, "db");
    runSql(file, sql);
    return readFileSync(file);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** @param {string | number} s */
const q = (s) => `'${String(s).replaceAll("'", "''")}'`;
/** @param {number} ms */
const iso = (ms) => new Date(ms).toISOString();
/** @param {number} ms */
const ymd = (ms) => iso(ms).slice(0, 10);

/** The fake services' answers for every provider (routes on `services`); `now` fixes the reset times. */
/** @param {import("./harness.mjs").FakeServices} services */
export function routeYearServices(services, now = Date.now()) {
  const resets = { fiveHour: now + 2 * HOUR + 30 * 60_000, sevenDay: now + 3 * DAY + 5 * HOUR, cycle: now + 12 * DAY };
  services
    // Anthropic: one day's cost this month, in cents; the rate-limit headers of the models list.
    .route("GET", "/v1/organizations/cost_report", {
      body: {
        data: [
          {
            starting_at: `${ymd(now)}T00:00:00Z`,
            ending_at: `${ymd(now + DAY)}T00:00:00Z`,
            results: [{ currency: "USD", amount: "3300" }],
          },
        ],
        has_more: false,
        next_page: null,
      },
    })
    .route("GET", "/v1/models", (req) =>
      String(req.headers["x-api-key"] ?? "").startsWith("sk-ant")
        ? {
            headers: {
              "anthropic-ratelimit-requests-limit": "60",
              "anthropic-ratelimit-requests-remaining": "59",
              "anthropic-ratelimit-requests-reset": iso(now + 60_000),
              "anthropic-ratelimit-tokens-limit": "100000",
              "anthropic-ratelimit-tokens-remaining": "25000",
              "anthropic-ratelimit-tokens-reset": iso(now + 60_000),
            },
            body: { data: [] },
          }
        : {
            headers: {
              "x-ratelimit-limit-requests": "500",
              "x-ratelimit-remaining-requests": "50",
              "x-ratelimit-reset-requests": "6m0s",
              "x-ratelimit-limit-tokens": "200000",
              "x-ratelimit-remaining-tokens": "50000",
              "x-ratelimit-reset-tokens": "1s",
            },
            body: { data: [] },
          },
    )
    // OpenAI: this month's costs (asked only with an Admin key).
    .route("GET", "/v1/organization/costs", {
      body: {
        object: "page",
        data: [
          {
            object: "bucket",
            start_time: Math.floor(now / 1000) - 3600,
            end_time: Math.floor(now / 1000) + 82800,
            results: [{ object: "organization.costs.result", amount: { value: 1234.5, currency: "usd" }, line_item: null, project_id: null }],
          },
        ],
        has_more: false,
        next_page: null,
      },
    })
    .route("GET", "/api/v1/key", { body: { data: { label: "k", limit: null, limit_remaining: 5, usage_monthly: 4.5 } } })
    .route("GET", "/api/v1/credits", { body: { data: { total_credits: 25, total_usage: 7.25 } } })
    .route("GET", "/user/balance", {
      body: {
        is_available: true,
        balance_infos: [
          { currency: "CNY", total_balance: "110.00", granted_balance: "10.00", topped_up_balance: "100.00" },
          { currency: "USD", total_balance: "3.50", granted_balance: "0.00", topped_up_balance: "3.50" },
        ],
      },
    })
    .route("GET", "/v1/users/me/balance", {
      body: { code: 0, status: true, data: { available_balance: 49.5, voucher_balance: 60, cash_balance: -10.5 } },
    })
    .route("GET", "/api/biz/account/query-customer-account-report", {
      body: {
        success: true,
        code: 200,
        msg: "ok",
        data: { balance: 50, availableBalance: 45.5, giveAmount: 0, rechargeAmount: 40, frozenBalance: 4.5, todaySpendAmount: 88.8 },
      },
    })
    .route("GET", "/api/paas/v4/models", { body: { data: [] } })
    .route("GET", "/zen/v1/models", { body: { data: [] } })
    .route("POST", "/aiserver.v1.DashboardService/GetCurrentPeriodUsage", {
      body: { planUsage: { apiPercentUsed: 37.5, autoPercentUsed: 92 }, billingCycleEnd: String(resets.cycle) },
    })
    .route("POST", "/aiserver.v1.DashboardService/GetAggregatedUsageEvents", {
      body: { aggregations: [{ modelIntent: "gpt-5", inputTokens: "1200000", outputTokens: "300000", cacheReadTokens: "0" }] },
    })
    // Claude's plan usage, for a request that carries a token (as the service, which refuses one without).
    .route("GET", "/api/oauth/usage", (req) =>
      /^Bearer \S/.test(String(req.headers.authorization ?? ""))
        ? {
            body: {
              five_hour: { utilization: 42, resets_at: iso(resets.fiveHour) },
              seven_day: { utilization: 91, resets_at: iso(resets.sevenDay) },
            },
          }
        : { status: 401, body: { error: { type: "authentication_error" } } },
    )
    .route("GET", "/backend-api/wham/usage", {
      body: {
        plan_type: "plus",
        rate_limit: {
          primary_window: { used_percent: 12.5, limit_window_seconds: 18000, reset_at: Math.floor(resets.fiveHour / 1000) },
          secondary_window: { used_percent: 71, limit_window_seconds: 604800, reset_at: Math.floor(resets.sevenDay / 1000) },
        },
      },
    });
  return resets;
}

/**
 * API keys in the environment: the start-up search finds and stores them. The
 * Anthropic key is an Admin key (the month's cost only), the OpenAI key an
 * ordinary one (the rate limits only).
 */
export const YEAR_ENV = {
  ANTHROPIC_API_KEY: "sk-ant-admin01-year",
  OPENAI_API_KEY: "sk-proj-year",
  OPENROUTER_API_KEY: "sk-or-v1-year",
  DEEPSEEK_API_KEY: "sk-deepseek-year",
  MOONSHOT_API_KEY: "sk-kimi-year",
  ZHIPUAI_API_KEY: "zhipu-key.year",
  OPENCODE_API_KEY: "oc-zen-year",
};

/** The coding tools' files, with log lines a few hours before `now`. */
export function yearHomeFiles(now = Date.now()) {
  const at = (hoursAgo) => iso(now - hoursAgo * HOUR);
  const idToken = `eyJhbGciOiJSUzI1NiJ9.${Buffer.from(
    JSON.stringify({ email: "dev@example.com", "https://api.openai.com/auth": { chatgpt_plan_type: "plus" } }),
  ).toString("base64url")}.sig`;
  const usage = (input, cached, output, total) => ({
    input_tokens: input,
    cached_input_tokens: cached,
    output_tokens: output,
    reasoning_output_tokens: 0,
    total_tokens: total,
  });
  const codexEvent = (ts, total, last) =>
    JSON.stringify({ timestamp: ts, type: "event_msg", payload: { type: "token_count", info: { total_token_usage: total, last_token_usage: last } } });
  const day = ymd(now - 3 * HOUR).replaceAll("-", "/");
  const claudeLine = (ts, id, input, output) =>
    JSON.stringify({
      type: "assistant",
      sessionId: "s-1",
      message: {
        id,
        type: "message",
        role: "assistant",
        model: "claude-sonnet-4-20250514",
        content: [{ type: "text", text: "ok" }],
        usage: { input_tokens: input, output_tokens: output, cache_creation_input_tokens: 0, cache_read_input_tokens: 0 },
      },
      requestId: `req-${id}`,
      uuid: `u-${id}`,
      timestamp: ts,
    });
  const opencodeMessage = (cost, provider, input, output) =>
    JSON.stringify({ id: "msg", role: "assistant", cost, providerID: provider, tokens: { input, output } });
  return {
    ".codex/auth.json": JSON.stringify({
      auth_mode: "chatgpt",
      tokens: { id_token: idToken, access_token: "at-year", refresh_token: "rt-year", account_id: "acct-1" },
    }),
    [`.codex/sessions/${day}/rollout-year.jsonl`]:
      codexEvent(at(3), usage(800_000, 0, 200_000, 1_000_000), usage(800_000, 0, 200_000, 1_000_000)) +
      "\n" +
      codexEvent(at(2), usage(2_000_000, 0, 500_000, 2_500_000), usage(1_200_000, 0, 300_000, 1_500_000)) +
      "\n",
    ".claude/.credentials.json": JSON.stringify({ claudeAiOauth: { accessToken: "sk-ant-oat01-year", refreshToken: "r", expiresAt: 1 } }),
    ".claude/projects/app/session.jsonl": `${claudeLine(at(3), "msg_1", 40_000, 5_000)}\n${claudeLine(at(2), "msg_2", 60_000, 15_000)}\n`,
    ".local/share/opencode/opencode.db": sqliteBytes(
      "CREATE TABLE message (id INTEGER PRIMARY KEY, session_id TEXT, time_created INTEGER, data);" +
        `INSERT INTO message (time_created, data) VALUES (${now - 3 * HOUR}, ${q(opencodeMessage(1.25, "opencode", 300_000, 20_000))});` +
        `INSERT INTO message (time_created, data) VALUES (${now - 2 * HOUR}, ${q(opencodeMessage(0.5, "anthropic", 100_000, 10_000))});`,
    ),
    ".config/Cursor/User/globalStorage/state.vscdb": sqliteBytes(
      "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);" +
        "INSERT INTO ItemTable VALUES ('cursorAuth/accessToken', 'cursor-session-year');",
    ),
  };
}

/** Providers whose billing snapshots make up the year of history. */
export const HISTORY_PROVIDERS = ["anthropic", "openai", "openrouter", "zhipu"];

/**
 * After the start: two subscriptions (one template switched on, one added in
 * CNY without a billing page), one refresh cycle through the fake services, then
 * a year of daily billing snapshots behind the current ones, and the alert rules
 * switched off.
 */
/** @param {import("./harness.mjs").RunningApp} app */
export async function fillYear(app) {
  // The start-up cycle first, so that nothing it writes lands after the history.
  await app.waitForLog(/Provider refresh complete/, 60_000);
  await app.invoke("toggle_custom_subscription", { id: 1, enabled: true });
  await app.invoke("add_custom_subscription", { name: "云服务器 GPU", category: "Cloud", costMonthly: 199, billingUrl: "" });
  // Subscriptions have no currency argument; this one is billed in CNY.
  runSql(dataDbPath(app), "UPDATE custom_subscriptions SET currency = 'CNY' WHERE name = '云服务器 GPU';");
  await app.invoke("refresh_all_providers");
  const rows = [];
  for (const id of HISTORY_PROVIDERS)
    for (let n = 1; n <= 365; n++)
      rows.push(
        `(${q(id)}, date('now', '-${n} days', 'start of month'), date('now', '-${n} days'), ${(((n * 37) % 23) + 1) * 1.5}, ` +
          `${id === "zhipu" ? "'CNY'" : "'USD'"}, NULL, ` +
          `datetime('now', '-${n} days', '-1 hours'))`,
      );
  runSql(
    dataDbPath(app),
    "BEGIN;" +
      `INSERT INTO billing_snapshots (provider_id, period_start, period_end, cost_usd, currency, raw_json, fetched_at) VALUES ${rows.join(",")};` +
      // The alerts of this data set are the tests' own.
      "UPDATE alert_rules SET enabled = 0; DELETE FROM alert_events; COMMIT;",
  );
}

/** Starts the program on the year of data (the routes go on `suite.services`). */
/**
 * @param {{ services: import("./harness.mjs").FakeServices, startApp: (options?: Partial<import("./harness.mjs").AppOptions>) => Promise<import("./harness.mjs").RunningApp> }} suite
 */
export async function startYearApp(suite, now = Date.now()) {
  routeYearServices(suite.services, now);
  const app = await suite.startApp({ env: YEAR_ENV, homeFiles: yearHomeFiles(now) });
  await fillYear(app);
  return app;
}
