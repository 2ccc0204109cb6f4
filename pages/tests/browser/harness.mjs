// The browser test rig: the real program started headless with a throw-away HOME,
// data and runtime folders, every service address pointed at a fake HTTP service
// on 127.0.0.1 and a fake xdg-open on PATH; pages opened in Debian's Chromium
// through playwright-core with the launch token injected at document start.
//
// Plain JavaScript with JSDoc types, so that Vitest tests and the Node benchmark
// scripts under bench/ can both use it.
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const HERE = dirname(fileURLToPath(import.meta.url));
export const REPO = resolve(HERE, "../../..");

export const CHROMIUM = "/usr/bin/chromium";
export const CHROMIUM_ARGS = [
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--no-first-run",
];

/** The program under test: $LEDGERLARK_BINARY, else the debug build's. */
export function programPath() {
  return process.env.LEDGERLARK_BINARY || join(REPO, "build/debug/src/lib/ledgerlark");
}

/** Where screenshots go: $LEDGERLARK_SCREENSHOT_DIR, else build/screenshots. */
export function screenshotDir() {
  return process.env.LEDGERLARK_SCREENSHOT_DIR || join(REPO, "build/screenshots");
}

export const SERVICE_KEYS = [
  "ANTHROPIC_API", "ANTHROPIC_CONSOLE", "CLAUDE_OAUTH_API", "CLAUDE_SITE", "OPENAI_API", "OPENAI_PLATFORM",
  "CHATGPT_API", "CHATGPT_SITE", "OPENAI_AUTH", "OPENROUTER_API", "OPENROUTER_SITE", "DEEPSEEK_API",
  "DEEPSEEK_PLATFORM", "KIMI_API_CN", "KIMI_API_AI", "KIMI_PLATFORM", "ZHIPU_WEB", "ZHIPU_OPEN", "ZHIPU_WEB_AI", "ZHIPU_OPEN_AI",
  "OPENCODE_ZEN", "OPENCODE_SITE", "CURSOR_API", "CURSOR_SITE",
];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * @typedef {{ method: string, path: string, headers: import("node:http").IncomingHttpHeaders, body: string }} FakeRequest
 * @typedef {{ status?: number, headers?: Record<string, string>, body?: string | object }} FakeReply
 * @typedef {(request: FakeRequest) => FakeReply | Promise<FakeReply>} FakeHandler
 */

/**
 * One fake HTTP service on 127.0.0.1 standing in for every provider's address.
 * Routes are "METHOD /path" (path without the query); anything else is 404.
 */
export class FakeServices {
  /** @type {Map<string, FakeHandler>} */
  routes = new Map();
  /** @type {FakeRequest[]} */
  requests = [];
  /** @type {import("node:http").Server | null} */
  server = null;
  url = "";

  /** @param {string} method @param {string} path @param {FakeHandler | FakeReply} reply */
  route(method, path, reply) {
    this.routes.set(`${method.toUpperCase()} ${path}`, typeof reply === "function" ? reply : () => reply);
    return this;
  }

  async start() {
    this.server = createServer((req, res) => {
      const chunks = [];
      req.on("data", (c) => chunks.push(c));
      req.on("end", async () => {
        const path = (req.url || "/").split("?")[0];
        const request = { method: req.method || "GET", path, headers: req.headers, body: Buffer.concat(chunks).toString() };
        this.requests.push(request);
        const handler = this.routes.get(`${request.method} ${path}`);
        const reply = handler ? await handler(request) : { status: 404, body: { error: "not found" } };
        const body = typeof reply.body === "string" ? reply.body : JSON.stringify(reply.body ?? {});
        res.writeHead(reply.status ?? 200, { "Content-Type": "application/json", ...(reply.headers ?? {}) });
        res.end(body);
      });
    });
    await new Promise((r) => this.server.listen(0, "127.0.0.1", r));
    const address = /** @type {import("node:net").AddressInfo} */ (this.server.address());
    this.url = `http://127.0.0.1:${address.port}`;
    return this;
  }

  async stop() {
    if (this.server) await new Promise((r) => this.server.close(r));
    this.server = null;
  }
}

/**
 * @typedef {object} AppOptions
 * @property {FakeServices} services
 * @property {Record<string, string | undefined>} [env]  added to (or, when undefined, removed from) the environment
 * @property {Record<string, string | Uint8Array>} [homeFiles]  files to write under HOME before the start (relative paths; text or bytes)
 * @property {string} [dataDir]  a data folder to copy in as the application data directory
 */

/** The real program, headless, in a throw-away HOME. */
export class RunningApp {
  /** @type {import("node:child_process").ChildProcess | null} */
  child = null;
  url = "";
  token = "";
  home = "";
  output = "";

  /** @param {AppOptions} options */
  static async start(options) {
    const app = new RunningApp();
    await app.#start(options);
    return app;
  }

  /** @param {AppOptions} options */
  async #start({ services, env = {}, homeFiles = {} }) {
    this.home = mkdtempSync(join(tmpdir(), "ll-pages-"));
    const runtime = join(this.home, "run");
    const bin = join(this.home, "bin");
    mkdirSync(runtime, { mode: 0o700 });
    mkdirSync(bin);
    // xdg-open stand-in: records each address it is given, one per line.
    writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> "${join(this.home, "opened.txt")}"\n`);
    chmodSync(join(bin, "xdg-open"), 0o755);
    for (const [rel, text] of Object.entries(homeFiles)) {
      const file = join(this.home, rel);
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(file, text);
    }

    /** @type {Record<string, string>} */
    const childEnv = {};
    for (const [k, v] of Object.entries(process.env)) if (v !== undefined) childEnv[k] = v;
    for (const k of ["HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy", "DISPLAY",
      "WAYLAND_DISPLAY", "XDG_CONFIG_HOME"]) delete childEnv[k];
    Object.assign(childEnv, {
      NO_PROXY: "127.0.0.1",
      HOME: this.home,
      XDG_DATA_HOME: join(this.home, ".local/share"),
      XDG_RUNTIME_DIR: runtime,
      NO_COLOR: "1",
      PATH: `${bin}:/usr/bin:/bin`,
    });
    for (const key of SERVICE_KEYS) childEnv[`LEDGERLARK_URL_${key}`] = services.url;
    for (const [k, v] of Object.entries(env)) {
      if (v === undefined) delete childEnv[k];
      else childEnv[k] = v;
    }

    const child = spawn(programPath(), ["--headless"], { env: childEnv, stdio: ["ignore", "pipe", "pipe"] });
    this.child = child;
    child.stdout.on("data", (d) => (this.output += d));
    child.stderr.on("data", (d) => (this.output += d));
    let exited = false;
    child.on("exit", () => (exited = true));

    const info = join(runtime, "com.ledgerlark.app/server.json");
    const deadline = Date.now() + 30_000;
    while (Date.now() < deadline) {
      if (exited) throw new Error(`the program ended at start:\n${this.output}`);
      if (existsSync(info)) {
        try {
          const parsed = JSON.parse(readFileSync(info, "utf8"));
          this.url = parsed.url;
          this.token = parsed.token;
          return;
        } catch {
          // Still being written.
        }
      }
      await sleep(20);
    }
    throw new Error(`server.json did not appear:\n${this.output}`);
  }

  /** A command as a page sends it; resolves with {"ok"} or rejects with the error text. */
  invoke(command, args = {}) {
    return this.#post(`/ipc/${command}`, args);
  }

  /** A shell operation (POST /shell/<family>/<operation>) with the launch token. */
  shell(family, operation, args = {}) {
    return this.#post(`/shell/${family}/${operation}`, args);
  }

  async #post(path, args) {
    const res = await fetch(`${this.url}${path}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Ledgerlark-Token": this.token, Origin: this.url },
      body: JSON.stringify(args),
    });
    const body = await res.json();
    if ("ok" in body) return body.ok;
    throw body.error;
  }

  /** Addresses the fake xdg-open was given, in order. */
  openedUrls() {
    const file = join(this.home, "opened.txt");
    return existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean) : [];
  }

  /** Waits until the program's output matches `pattern`. */
  async waitForLog(pattern, timeoutMs = 20_000) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      if (pattern.test(this.output)) return;
      await sleep(25);
    }
    throw new Error(`no log line matching ${pattern}:\n${this.output}`);
  }

  async stop() {
    const child = this.child;
    this.child = null;
    if (child && child.exitCode === null) {
      const ended = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 10_000);
      await ended;
      clearTimeout(timer);
    }
    if (this.home) rmSync(this.home, { recursive: true, force: true });
  }
}

/** Reads the program's /events stream from Node, keeping every raw chunk of text. */
export class EventTap {
  text = "";
  #abort = new AbortController();

  /** @param {RunningApp} app */
  static async open(app) {
    const tap = new EventTap();
    const res = await fetch(`${app.url}/events`, {
      headers: { "X-Ledgerlark-Token": app.token },
      signal: tap.#abort.signal,
    });
    const reader = /** @type {ReadableStream<Uint8Array>} */ (res.body).getReader();
    const decoder = new TextDecoder();
    void (async () => {
      try {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          tap.text += decoder.decode(value, { stream: true });
        }
      } catch {
        // closed
      }
    })();
    return tap;
  }

  /** How many events of that name have arrived. */
  count(name) {
    return this.text.split("\n").filter((l) => l === `event: ${name}`).length;
  }

  async waitFor(name, count = 1, timeoutMs = 20_000) {
    const deadline = Date.now() + timeoutMs;
    while (this.count(name) < count) {
      if (Date.now() > deadline) throw new Error(`event ${name} did not arrive ${count} time(s)`);
      await sleep(20);
    }
  }

  close() {
    this.#abort.abort();
  }
}

/** Launches the one Chromium a test program shares. */
export function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
}

/** Starts a browser server and gives its WebSocket address (for a shared browser across test files). */
export async function launchBrowserServer() {
  return chromium.launchServer({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
}

/** Connects to the shared browser of this test run. */
export function connectBrowser(wsEndpoint) {
  return chromium.connect(wsEndpoint);
}

/**
 * @typedef {object} PageOptions
 * @property {string} [route]  the path to open, "/popup" by default
 * @property {"light" | "dark"} [colorScheme]
 * @property {string} [timezoneId]
 * @property {{ width: number, height: number }} [viewport]
 * @property {string | null} [label]  the window label the page believes it has (null: a plain browser)
 */

/**
 * Opens a page of the running program in a fresh browser context with the token
 * injected at document start. The page's console lines and page errors are kept.
 * @param {import("playwright-core").Browser} browser
 * @param {RunningApp} app
 * @param {PageOptions} [options]
 */
export async function openPage(browser, app, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 380, height: 600 },
    colorScheme: options.colorScheme ?? "light",
    timezoneId: options.timezoneId ?? "UTC",
    locale: "en-US",
  });
  await context.addInitScript(
    ([token, label]) => {
      window.__LEDGERLARK__ = { token, label };
    },
    [app.token, options.label ?? null],
  );
  const page = await context.newPage();
  /** @type {string[]} */
  const consoleLines = [];
  /** @type {string[]} */
  const errors = [];
  /** @type {string[]} */
  const answered = [];
  page.on("console", (m) => consoleLines.push(m.text()));
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("requestfinished", (r) => {
    const m = /\/ipc\/([A-Za-z0-9_]+)$/.exec(r.url());
    if (m) answered.push(m[1]);
  });
  /**
   * Resolves once the page has had `count` answers to that command in all.
   * (The page's /events stream never ends, so "network idle" never comes.)
   * @param {string} command
   */
  const waitForCommand = async (command, count = 1, timeoutMs = 20_000) => {
    const deadline = Date.now() + timeoutMs;
    while (answered.filter((c) => c === command).length < count) {
      if (Date.now() > deadline) throw new Error(`the page got no answer to ${command}`);
      await sleep(20);
    }
  };
  await page.goto(app.url + (options.route ?? "/popup"));
  return { page, context, console: consoleLines, errors, answered, waitForCommand };
}

/**
 * The system colour scheme other than the stored theme: pages opened with it show
 * the stored theme alone, never styles that follow the system's scheme.
 * @param {"light" | "dark"} theme
 * @returns {"light" | "dark"}
 */
export function otherScheme(theme) {
  return theme === "dark" ? "light" : "dark";
}

/** Writes a full-page screenshot to the screenshot folder; gives its path. */
export async function screenshot(page, name) {
  const dir = screenshotDir();
  mkdirSync(dir, { recursive: true });
  const path = join(dir, `${name}.png`);
  await page.screenshot({ path, fullPage: true });
  return path;
}

/**
 * One element (a card) alone, in the same folder.
 * @param {import("playwright-core").Locator} locator
 * @param {string} name
 */
export async function screenshotOf(locator, name) {
  const dir = screenshotDir();
  mkdirSync(dir, { recursive: true });
  const path = join(dir, `${name}.png`);
  await locator.screenshot({ path });
  return path;
}
