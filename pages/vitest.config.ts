import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config";

// Pure page logic in Node. A zone west of UTC makes local-versus-UTC date faults show.
export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
      environment: "node",
      env: { TZ: "America/Los_Angeles" },
    },
  }),
);
