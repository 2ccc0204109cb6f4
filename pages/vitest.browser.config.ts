import { defineConfig } from "vitest/config";

// Browser tests: the real program, headless, driven through Chromium. One browser
// for the run (global-setup.mjs); each file starts the programs it needs.
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    globalSetup: ["tests/browser/global-setup.mjs"],
    testTimeout: 120_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    // The program runs under the sanitizers, often beside other test programs:
    // a page can take seconds to show what a command changed.
    expect: { poll: { timeout: 20_000, interval: 100 } },
  },
});
