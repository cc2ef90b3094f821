import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The build is embedded into the host executable, so asset paths stay relative
// to the page scheme's root and nothing is fetched from elsewhere.
export default defineConfig({
  plugins: [react()],
  base: "./",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    sourcemap: false,
    target: "es2022",
    rolldownOptions: {
      output: {
        // The platform bundles load once per page and are declared as module
        // preloads of the root page.
        codeSplitting: {
          groups: [
            { name: "scheduler", test: /node_modules[\\/]scheduler[\\/]/, priority: 4 },
            { name: "react", test: /node_modules[\\/](react|react-dom)[\\/]/, priority: 3 },
            { name: "icons", test: /node_modules[\\/]lucide-react[\\/]/, priority: 2 },
            { name: "host", test: /shell[\\/]hostInterface\.ts$/, priority: 1 },
          ],
        },
      },
    },
  },
  test: {
    globals: true,
    environment: "jsdom",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**"],
    setupFiles: ["./shell/testing/setup.ts"],
    // Limits that only stop a hung test: waits are on conditions.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
