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
    // No preloading of a view's chunks: the engine keeps no memory cache for the program's pages,
    // so a preloaded chunk was fetched and read again by its import.
    modulePreload: false,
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
