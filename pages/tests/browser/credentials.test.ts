// What the pages may see of a credential: never the credential itself.
import { describe, expect, it } from "vitest";
import { EventTap } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";

const suite = useBrowserSuite();

describe("credentials", () => {
  it("no answer, event or page text holds a stored credential", async () => {
    const typed = "sk-typed-Q7vN2kR9xW4mZ8pL3sT6";
    const found = "sk-found-H5jB1cV8nM0qA2wE7rY4";
    const app = await suite.startApp({ homeFiles: { ".bashrc": `export DEEPSEEK_API_KEY="${found}"\n` } });
    await app.invoke("save_credential", { providerId: "openai", credential: typed });
    const tap = await EventTap.open(app);

    const answers: string[] = [];
    const seen: string[] = [];
    for (const route of ["/popup", "/dashboard", "/settings"]) {
      const { page } = await suite.open(app, { route });
      page.on("response", async (r) => {
        if (r.url().includes("/ipc/")) answers.push(await r.text().catch(() => ""));
      });
      if (route === "/popup") {
        await page.getByRole("button", { name: "一键检测" }).click();
        await tap.waitFor("auto-detect-results");
        await page.getByRole("button", { name: "一键检测" }).waitFor();
        await page.waitForTimeout(700);
      }
      await page.waitForTimeout(300);
      seen.push(await page.content(), await page.evaluate(() => document.body.innerText));
    }
    for (const command of ["fetch_all_providers", "get_auto_detect_results", "has_credential", "get_settings"])
      answers.push(JSON.stringify(await app.invoke(command, { providerId: "openai" }).catch((e) => e)));
    tap.close();

    expect(answers.length).toBeGreaterThan(4);
    for (const secret of [typed, found]) {
      // The whole key, and the part a masked hint never shows.
      for (const text of [...answers, tap.text, ...seen]) {
        expect(text).not.toContain(secret);
        expect(text).not.toContain(secret.slice(6, -4));
      }
    }
  });
});
