import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [react()],
  // Every file is served by path from the program's own scheme; nothing is inlined as a data
  // address, so the page's content policy can stay strict.
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    // One chunk per view (see views/loadView.ts); the voice orb's 3D library makes most of its.
    // The diagram renderer (its graph layout engine) is the largest file, loaded only with the
    // first diagram in model text.
    chunkSizeWarningLimit: 1600,
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
  },
});
