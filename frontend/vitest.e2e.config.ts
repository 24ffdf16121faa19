import { defineConfig } from "vitest/config";

// Drives the built page in Debian's Chromium; run after `vite build`.
export default defineConfig({
  test: {
    include: ["e2e/**/*.test.ts"],
    environment: "node",
    // Generous: each test file starts a browser and its pages, which is slow on a busy machine.
    testTimeout: 180_000,
    hookTimeout: 180_000,
    // A condition polled for is usually met at once; on a loaded machine one browser round trip
    // alone can take longer than the default second.
    expect: { poll: { timeout: 20_000 } },
  },
});
