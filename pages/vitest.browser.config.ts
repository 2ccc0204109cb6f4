import { defineConfig } from "vitest/config";

// Browser tests: the real program, headless, driven through Chromium. One browser
// for the run (global-setup.mjs); each file starts the programs it needs.
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    globalSetup: ["tests/browser/global-setup.mjs"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
