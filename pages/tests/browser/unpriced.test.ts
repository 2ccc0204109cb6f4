// The Codex card in API-key mode when the logs hold a model without a price:
// its tokens count, the cost leaves them out, and a note names the model.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { otherScheme, screenshotOf, type RunningApp } from "./harness.mjs";
import { CODEX_API_KEY_LOGIN } from "./loginFakes";
import { useBrowserSuite } from "./shared-browser";

const suite = useBrowserSuite();
const HOUR = 3_600_000;

const usage = (input: number, cached: number, output: number) => ({
  input_tokens: input,
  cached_input_tokens: cached,
  output_tokens: output,
  reasoning_output_tokens: 0,
  total_tokens: input + output,
});
const line = (ts: number, type: string, payload: object) => JSON.stringify({ timestamp: new Date(ts).toISOString(), type, payload });

// gpt-5.5: 1,000,000 in (600,000 cached) and 100,000 out, $5.30 at its list
// price; then gpt-9-nova, which has none: 40,000 in and 2,000 out more.
function sessionLog(now: number) {
  const lines = [
    line(now - 3 * HOUR, "turn_context", { cwd: "/home/dev/app", model: "gpt-5.5" }),
    line(now - 3 * HOUR, "event_msg", { type: "token_count", info: { total_token_usage: usage(1_000_000, 600_000, 100_000) } }),
    line(now - 2 * HOUR, "turn_context", { cwd: "/home/dev/app", model: "gpt-9-nova" }),
    line(now - 2 * HOUR, "event_msg", { type: "token_count", info: { total_token_usage: usage(1_040_000, 600_000, 102_000) } }),
  ];
  return `${lines.join("\n")}\n`;
}

const NOTE = "消费不含 gpt-9-nova 的 4.2万 tokens（无公开价格）";
const card = (page: Page) => page.locator('[data-provider-id="codex"]');

let started: Promise<RunningApp> | null = null;
function start() {
  const now = Date.now();
  const day = new Date(now - 3 * HOUR).toISOString().slice(0, 10).replaceAll("-", "/");
  return (started ??= suite
    .startApp({ homeFiles: { ...CODEX_API_KEY_LOGIN, [`.codex/sessions/${day}/rollout-unpriced.jsonl`]: sessionLog(now) } })
    .then(async (app) => {
      await app.waitForLog(/Provider refresh complete/, 60_000);
      return app;
    }));
}

describe("a model without a price on the Codex card", () => {
  it("counts its tokens, leaves it out of the cost and names it; the log says so once", async () => {
    const app = await start();
    const { page, errors } = await suite.open(app, { route: "/popup", viewport: { width: 380, height: 900 } });
    const text = card(page).locator("[data-local-usage]");
    await expect.poll(() => text.innerText(), { timeout: 15_000 }).toContain(NOTE);
    const shown = await text.innerText();
    // Tokens, input and output with gpt-9-nova's; the cost at gpt-5.5's price alone.
    for (const t of ["114.2万", "104.0万", "10.2万", "消费", "$5.30"]) expect(shown).toContain(t);

    await app.invoke("refresh_provider", { providerId: "codex" });
    await app.invoke("refresh_provider", { providerId: "codex" });
    const warned = app.output.match(/WARN .*no price for model gpt-9-nova/g) ?? [];
    expect(warned, app.output).toHaveLength(1);
    expect(errors).toEqual([]);
  });

  it.each(["light", "dark"] as const)("the card in %s keeps its layout with the note", async (theme) => {
    const app = await start();
    await app.invoke("save_settings", { settings: { theme } });
    const { page, waitForCommand } = await suite.open(app, { route: "/popup", viewport: { width: 380, height: 900 }, colorScheme: otherScheme(theme) });
    await waitForCommand("get_settings");
    const note = card(page).getByText(NOTE);
    await note.waitFor();
    // The note stays inside the card, on at most two lines of its small type.
    const box = (await card(page).boundingBox())!;
    const noteBox = (await note.boundingBox())!;
    expect(box.x + box.width).toBeLessThanOrEqual(380);
    expect(noteBox.x + noteBox.width).toBeLessThanOrEqual(box.x + box.width);
    expect(noteBox.height).toBeLessThan(2 * 11 * 1.5);
    await screenshotOf(card(page), `card-codex-unpriced-${theme}`);
  });
});
