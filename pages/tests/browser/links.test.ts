// The link rule: which clicks go to the desktop's default handler; the billing
// link that follows the address a key answered on.
import { describe, expect, it } from "vitest";
import { otherScheme, screenshotOf, type RunningApp } from "./harness.mjs";
import { useBrowserSuite } from "./shared-browser";

const suite = useBrowserSuite();

describe("links", () => {
  async function clickLink(app: RunningApp, href: string, modifiers: ("Alt" | "Control")[] = []) {
    const { page } = await suite.open(app);
    await page.waitForSelector("[data-provider-id]");
    await page.evaluate((address) => {
      const a = document.createElement("a");
      a.href = address;
      a.target = "_blank";
      a.id = "probe";
      a.textContent = "link";
      document.body.prepend(a);
    }, href);
    await page.click("#probe", { modifiers });
    await page.waitForTimeout(500);
    return page;
  }

  it("a _blank https link goes to the default handler and is not followed", async () => {
    const app = await suite.startApp();
    const page = await clickLink(app, "https://example.com/usage?from=ledgerlark");
    await expect.poll(() => app.openedUrls()).toEqual(["https://example.com/usage?from=ledgerlark"]);
    // Not followed: no second page was opened and the page stayed where it was.
    expect(page.context().pages().length).toBe(1);
    expect(new URL(page.url()).pathname).toBe("/popup");
  });

  it.each([
    ["a file address", "file:///etc/passwd", []],
    ["an https link with alt held", "https://example.com/", ["Alt"]],
  ] as const)("%s goes nowhere", async (_, href, modifiers) => {
    const app = await suite.startApp();
    await clickLink(app, href, [...modifiers]);
    expect(app.openedUrls()).toEqual([]);
  });
});

describe("shell operations with the launch token", () => {
  it.each([
    ["opener", "open_url", { url: "file:///etc/passwd" }, "address refused: only mailto:, tel:, http:// and https:// addresses can be opened"],
    ["opener", "open_url", {}, null],
    ["window", "hide", {}, "This caller has no window"],
    ["webview", "create_webview_window", { label: "dashboard" }, "This caller has no window"],
    ["window", "close", {}, "Operation not allowed: window/close"],
    ["fs", "read_file", { path: "/etc/passwd" }, "Operation not allowed: fs/read_file"],
  ] as const)("%s/%s is refused", async (family, operation, args, text) => {
    const app = await suite.sharedApp();
    const error = await app.shell(family, operation, args).then(
      () => "answered",
      (e: string) => e,
    );
    if (text) expect(error).toBe(text);
    else expect(error).not.toBe("answered");
    expect(app.openedUrls()).toEqual([]);
  });

  it("opener/open_url hands an address to xdg-open", async () => {
    const app = await suite.startApp();
    await expect(app.shell("opener", "open_url", { url: "mailto:me@example.com" })).resolves.toBeNull();
    expect(app.openedUrls()).toEqual(["mailto:me@example.com"]);
  });
});

describe("Kimi's account link", () => {
  it("opens the international platform's account page for a key that answered on the international address", async () => {
    suite.services.route("GET", "/v1/users/me/balance", {
      body: { code: 0, status: true, data: { available_balance: 12.5, voucher_balance: 2.5, cash_balance: 10 } },
    });
    const app = await suite.startApp({ env: { MOONSHOT_REGION: "ai" } });
    await app.invoke("save_credential", { providerId: "kimi", credential: "sk-kimi-intl-000000000001" });
    const record = (await app.invoke("refresh_provider", { providerId: "kimi" })) as { quotas: { quota_type: string }[] };
    expect(record.quotas.map((q) => q.quota_type)).toContain("kimi_region_ai");

    for (const theme of ["light", "dark"] as const) {
      await app.invoke("save_settings", { settings: { theme } });
      const { page, waitForCommand } = await suite.open(app, { label: "popup", colorScheme: otherScheme(theme), viewport: { width: 380, height: 900 } });
      await waitForCommand("get_settings");
      const card = page.locator('[data-provider-id="kimi"]');
      await card.getByText("$12.50").waitFor();
      await screenshotOf(card, `kimi-card-international-${theme}`);
      await card.getByText("打开 Kimi 账户 →").click();
    }
    const page = "https://platform.moonshot.ai/console/account";
    await expect.poll(() => app.openedUrls()).toEqual([page, page]);
  });
});
