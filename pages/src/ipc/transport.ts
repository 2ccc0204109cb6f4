// The one way the pages talk to the native side, over the loopback server that
// served them:
//   invoke(command, args)      POST /ipc/<command>
//   shell(family, op, args)    POST /shell/<family>/<operation> (window operations, the opener)
//   listen(event, handler)     one shared GET /events stream per window
// Every request carries the window's token in a header; the token comes from
// window.__LEDGERLARK__, which the native view (or a test) injects at document start.
// A failed call rejects with the native side's error text, unchanged.
import { SseReader } from "./sse";

export const TOKEN_HEADER = "X-Ledgerlark-Token";
export const RECONNECT_DELAY_MS = 1000;

const NO_TOKEN = "No Ledgerlark token in this page";
const UNREADABLE_ANSWER = "Unreadable answer from Ledgerlark";

interface Injected {
  token?: string;
  label?: string | null;
  // The stored theme when the native view was made, so that its first paint
  // already has it (the settings are read again at once).
  theme?: string;
}

declare global {
  interface Window {
    __LEDGERLARK__?: Injected;
  }
}

// Read lazily: module-level access to `window` breaks tests that run without one.
function injected(): Injected {
  return (typeof window !== "undefined" && window.__LEDGERLARK__) || {};
}

function token(): string {
  const t = injected().token;
  if (!t) throw NO_TOKEN;
  return t;
}

/** The label of the native window this page lives in; null in a plain browser. */
export function windowLabel(): string | null {
  return injected().label ?? null;
}

/** The theme the native view was made with; null in a plain browser. */
export function injectedTheme(): string | null {
  return injected().theme ?? null;
}

/** True when the page runs in a native window that can take window operations. */
export function hasNativeWindow(): boolean {
  return windowLabel() !== null;
}

async function post(path: string, args: unknown): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json", [TOKEN_HEADER]: token() },
      body: JSON.stringify(args ?? {}),
      cache: "no-store",
    });
  } catch (e) {
    throw typeof e === "string" ? e : String(e);
  }
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    throw `${UNREADABLE_ANSWER} (HTTP ${response.status})`;
  }
  if (body && typeof body === "object") {
    if ("ok" in body) return (body as { ok: unknown }).ok;
    if ("error" in body) throw (body as { error: unknown }).error;
  }
  throw `${UNREADABLE_ANSWER} (HTTP ${response.status})`;
}

/** Runs a native command; resolves with its value, rejects with its error text. */
export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return post(`/ipc/${command}`, args) as Promise<T>;
}

/** A window or opener operation of the shell. */
export function shell<T>(family: string, operation: string, args: Record<string, unknown> = {}): Promise<T> {
  return post(`/shell/${family}/${operation}`, args) as Promise<T>;
}

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

// One stream per window, opened with the first listener and closed with the last.
const handlers = new Map<string, Set<EventHandler>>();
let stream: { abort: AbortController; retry?: ReturnType<typeof setTimeout> } | null = null;

function listenerCount(): number {
  let n = 0;
  for (const set of handlers.values()) n += set.size;
  return n;
}

function deliver(event: string, data: string) {
  const set = handlers.get(event);
  if (!set) return;
  let payload: unknown = null;
  try {
    payload = data === "" ? null : JSON.parse(data);
  } catch {
    payload = data;
  }
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (e) {
      console.error(e);
    }
  }
}

async function readStream(current: NonNullable<typeof stream>) {
  try {
    const response = await fetch("/events", {
      headers: { [TOKEN_HEADER]: token() },
      signal: current.abort.signal,
      cache: "no-store",
    });
    if (response.ok && response.body) {
      const reader = response.body.getReader();
      const sse = new SseReader();
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        for (const message of sse.push(value)) deliver(message.event, message.data);
      }
    }
  } catch {
    // Dropped, refused or aborted: reconnect below unless it was closed on purpose.
  }
  if (stream === current && !current.abort.signal.aborted) {
    current.retry = setTimeout(() => {
      if (stream === current) {
        stream = { abort: new AbortController() };
        void readStream(stream);
      }
    }, RECONNECT_DELAY_MS);
  }
}

function openStream() {
  if (stream) return;
  stream = { abort: new AbortController() };
  void readStream(stream);
}

function closeStream() {
  if (!stream) return;
  if (stream.retry) clearTimeout(stream.retry);
  stream.abort.abort();
  stream = null;
}

/** Calls `handler` with each payload of the named event until the returned function runs. */
export function listen(event: string, handler: EventHandler): Unlisten {
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  // A wrapper, so that the same function listening twice is two listeners.
  const entry: EventHandler = (payload) => handler(payload);
  set.add(entry);
  openStream();
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    set.delete(entry);
    if (set.size === 0) handlers.delete(event);
    if (listenerCount() === 0) closeStream();
  };
}
