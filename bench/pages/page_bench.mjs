// Page benchmark: the size of the script and style sheet (raw and Brotli), and the
// time from navigation to the first rendered provider item of /popup in headless
// Chromium against a one-year database with ten configured providers (median of
// 20 warm loads). Prints its figures; never run as a test.
//
//   cmake --preset release && cmake --build --preset release
//   dbus-run-session -- bash scripts/with-keyring.sh node bench/pages/page_bench.mjs [build/release]
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { FakeServices, REPO, RunningApp, launchBrowser } from "../../pages/tests/browser/harness.mjs";

const build = resolve(REPO, process.argv[2] ?? "build/release");
const dist = join(build, "src/config/dist/assets");
const LOADS = 20;
const WARM_UP = 5;
const PROVIDERS = ["anthropic", "openai", "openrouter", "deepseek", "kimi", "zhipu", "cursor", "claude_code", "codex", "opencode"];

function brotli(bytes) {
  return brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
}

// --- sizes -------------------------------------------------------------------
let raw = 0;
let compressed = 0;
for (const name of readdirSync(dist)) {
  if (!/\.(js|css)$/.test(name)) continue;
  const bytes = readFileSync(join(dist, name));
  const b = brotli(bytes);
  raw += bytes.length;
  compressed += b;
  console.log(`${name}: ${(bytes.length / 1024).toFixed(1)} KB raw, ${(b / 1024).toFixed(1)} KB Brotli`);
}
console.log(`script + style sheet: ${(raw / 1024).toFixed(1)} KB raw, ${(compressed / 1024).toFixed(1)} KB Brotli (goal ≤ 60 KB)`);

// --- popup load ----------------------------------------------------------------
const dataHome = mkdtempSync(join(tmpdir(), "ll-bench-pages-"));
execFileSync(join(build, "bench/pages/bench_pages_year_db"), [dataHome], { stdio: "inherit" });
process.env.LEDGERLARK_BINARY = join(build, "src/lib/ledgerlark");
const services = await new FakeServices().start();
const app = await RunningApp.start({ services, env: { XDG_DATA_HOME: dataHome, LEDGERLARK_LOG: "" } });
for (const id of PROVIDERS) await app.invoke("save_credential", { providerId: id, credential: `sk-bench-${id}-0000000000` });
const list = await app.invoke("fetch_all_providers");
console.log(`popup shows ${list.length} records`);

const browser = await launchBrowser();
const context = await browser.newContext({ viewport: { width: 380, height: 600 } });
await context.addInitScript((token) => {
  window.__LEDGERLARK__ = { token, label: null };
  // The moment the first provider item is in the document, relative to navigation start.
  new MutationObserver((_, observer) => {
    if (document.querySelector("[data-provider-id]")) {
      window.__firstItemMs = performance.now();
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
}, app.token);
const page = await context.newPage();
const times = [];
for (let i = 0; i < WARM_UP + LOADS; i++) {
  await page.goto(`${app.url}/popup`);
  await page.waitForFunction(() => window.__firstItemMs !== undefined);
  const ms = await page.evaluate(() => window.__firstItemMs);
  if (i >= WARM_UP) times.push(ms);
}
times.sort((a, b) => a - b);
const median = (times[LOADS / 2 - 1] + times[LOADS / 2]) / 2;
console.log(
  `navigation → first provider item of /popup: median ${median.toFixed(1)} ms, min ${times[0].toFixed(1)}, max ${times.at(-1).toFixed(1)} (${LOADS} warm loads; goal < 150 ms)`,
);

await browser.close();
await app.stop();
await services.stop();
rmSync(dataHome, { recursive: true, force: true });
