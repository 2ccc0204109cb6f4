// Time from `provider-data-updated` reaching the popup page to the popup showing
// the re-read list of ten cards, in headless Chromium against the real program on
// a year of data. Prints the median and the spread of 20 runs.
//
// Also prints the two parts: the event to the answer of fetch_all_providers (the
// native side's read), and that answer to the last change (the page's own work).
//
//   dbus-run-session -- bash scripts/with-keyring.sh node bench/pages/popup_update.mjs [build/release]
import { join, resolve } from "node:path";
import { FakeServices, REPO, RunningApp, launchBrowser, openPage } from "../../pages/tests/browser/harness.mjs";
import { startYearApp } from "../../pages/tests/browser/yearData.mjs";

if (process.argv[2]) process.env.LEDGERLARK_BINARY = join(resolve(REPO, process.argv[2]), "src/lib/ledgerlark");
const RUNS = 20;
const QUIET_MS = 300;

// In the page: note when the event's bytes arrive on the /events stream, and when
// the last change to the document after it was made.
function instrument() {
  const w = /** @type {any} */ (window);
  w.__bench = { eventAt: 0, answerAt: 0, lastMutationAt: 0 };
  const realFetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const response = await realFetch(input, init);
    const url = String(typeof input === "string" ? input : input.url);
    if (url.endsWith("/ipc/fetch_all_providers") && w.__bench.eventAt) {
      // The answer's body read in full, as the page's own read does.
      const text = await response.text();
      w.__bench.answerAt = performance.now();
      return new Response(text, { status: response.status, headers: response.headers });
    }
    if (!url.endsWith("/events") || !response.body) return response;
    const decoder = new TextDecoder();
    const tee = new TransformStream({
      transform(chunk, controller) {
        if (decoder.decode(chunk, { stream: true }).includes("provider-data-updated")) w.__bench.eventAt = performance.now();
        controller.enqueue(chunk);
      },
    });
    return new Response(response.body.pipeThrough(tee), { status: response.status, headers: response.headers });
  };
  new MutationObserver(() => {
    if (w.__bench.eventAt) w.__bench.lastMutationAt = performance.now();
  }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
}

const services = new FakeServices();
await services.start();
const apps = [];
const suite = {
  services,
  startApp: async (options) => {
    const app = await RunningApp.start({ services, ...options });
    apps.push(app);
    return app;
  },
};
const browser = await launchBrowser();
try {
  const app = await startYearApp(suite);
  const { page, context } = await openPage(browser, app, { viewport: { width: 380, height: 600 }, route: "/" });
  await context.addInitScript(instrument);
  await page.reload();
  await page.waitForSelector('[data-provider-id="custom_11"]');
  const cards = await page.locator("[data-provider-id]").count();
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    await page.evaluate(() => Object.assign(/** @type {any} */ (window).__bench, { eventAt: 0, answerAt: 0, lastMutationAt: 0 }));
    // A new stored figure each run, so that the re-read list differs from the shown one.
    await app.invoke("refresh_provider", { providerId: "opencode" });
    await page.waitForFunction(() => /** @type {any} */ (window).__bench.lastMutationAt > 0);
    let last = -1;
    for (;;) {
      await page.waitForTimeout(QUIET_MS);
      const now = await page.evaluate(() => /** @type {any} */ (window).__bench.lastMutationAt);
      if (now === last) break;
      last = now;
    }
    const t = await page.evaluate(() => {
      const b = /** @type {any} */ (window).__bench;
      return [b.lastMutationAt - b.eventAt, b.answerAt - b.eventAt, b.lastMutationAt - b.answerAt];
    });
    times.push(t);
    await page.waitForTimeout(1100); // the next refresh's time of day differs
  }
  /** @param {number[]} xs */
  const figures = (xs) => {
    xs.sort((a, b) => a - b);
    const median = (xs[RUNS / 2 - 1] + xs[RUNS / 2]) / 2;
    return `median ${median.toFixed(1)} ms, min ${xs[0].toFixed(1)} ms, max ${xs[RUNS - 1].toFixed(1)} ms`;
  };
  console.log(`popup re-render after provider-data-updated, ${cards} cards, ${RUNS} runs:`);
  console.log(`  event to re-rendered popup: ${figures(times.map((t) => t[0]))} (goal: under 50 ms)`);
  console.log(`  event to fetch_all_providers answer: ${figures(times.map((t) => t[1]))}`);
  console.log(`  answer to re-rendered popup: ${figures(times.map((t) => t[2]))}`);
} finally {
  await browser.close();
  for (const app of apps) await app.stop();
  await services.stop();
}
