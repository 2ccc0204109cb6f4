// What a browser test file shares: its connection to the run's one Chromium, one
// fake service for every provider address, and the programs and pages it opened
// (closed after each test and at the end of the file).
import { afterAll, afterEach, beforeAll, inject } from "vitest";
import type { Browser, BrowserContext } from "playwright-core";
import { FakeServices, RunningApp, connectBrowser, openPage, type AppOptions, type PageOptions } from "./harness.mjs";

declare module "vitest" {
  export interface ProvidedContext {
    browserWsEndpoint: string;
  }
}

export function useBrowserSuite() {
  let browser: Browser;
  const services = new FakeServices();
  const apps: RunningApp[] = [];
  const contexts: BrowserContext[] = [];
  let first: Promise<RunningApp> | null = null;

  beforeAll(async () => {
    browser = await connectBrowser(inject("browserWsEndpoint"));
    await services.start();
  });
  afterEach(async () => {
    await Promise.all(contexts.splice(0).map((c) => c.close()));
  });
  afterAll(async () => {
    await Promise.all(apps.map((a) => a.stop()));
    await services.stop();
    await browser?.close();
  });

  /** Starts a program of its own for this test (closed at the end of the file). */
  async function startApp(options: Partial<AppOptions> = {}) {
    const app = await RunningApp.start({ services, ...options });
    apps.push(app);
    return app;
  }

  return {
    services,
    startApp,
    /** One program shared by the tests of the file that need nothing special. */
    sharedApp: () => (first ??= startApp()),
    /** A page of `app` in a context of its own (closed after the test). */
    async open(app: RunningApp, options: PageOptions = {}) {
      const opened = await openPage(browser, app, options);
      contexts.push(opened.context);
      return opened;
    },
  };
}
