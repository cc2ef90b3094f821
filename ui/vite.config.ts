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
  },
  test: {
    globals: true,
    environment: "jsdom",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**"],
  },
});
