import { defineConfig } from "vite";
import tailwindcss from "@tailwindcss/vite";

// React's API comes from Preact's compat layer: the libraries that import "react"
// (the query cache, the router, the store) get Preact at a fraction of the size.
const reactToPreact = {
  "react-dom/test-utils": "preact/test-utils",
  "react-dom/client": "preact/compat/client",
  "react-dom": "preact/compat",
  "react/jsx-runtime": "preact/jsx-runtime",
  "react/jsx-dev-runtime": "preact/jsx-dev-runtime",
  react: "preact/compat",
};

export default defineConfig({
  plugins: [tailwindcss()],
  resolve: {
    alias: Object.entries(reactToPreact).map(([find, replacement]) => ({
      find: new RegExp(`^${find}$`),
      replacement,
    })),
  },
  oxc: {
    jsx: { runtime: "automatic", importSource: "preact" },
  },
  build: {
    // The native side serves every file from its table; the two logos stay files
    // rather than data addresses inside the script.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    sourcemap: false,
    target: "es2022",
    rolldownOptions: {
      onwarn(warning, warn) {
        // The query library marks its files "use client" for server renderers; meaningless here.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
});
