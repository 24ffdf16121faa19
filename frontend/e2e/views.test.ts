// The built page in Debian's Chromium under the program's content policy: which view each window
// address shows, and what the page carries.
import { readdir } from "node:fs/promises";
import { join } from "node:path";

import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { DIST, load, programPolicy, startHarness, type Harness } from "./harness";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.browser.close();
});

describe("the built page", () => {
  it("is served with the program's policy, scheme aside", async () => {
    expect(await programPolicy()).toBe(
      "default-src 'none'; script-src http://app.test; style-src http://app.test; " +
        "img-src http://app.test data: blob:; font-src http://app.test; connect-src http://app.test; " +
        "media-src http://app.test data: blob:; object-src 'none'; base-uri 'none'; " +
        "form-action 'none'; frame-ancestors 'none'",
    );
  });

  it.each([
    ["", "main"],
    ["?voice=true", "voice"],
    ["?dictation=true", "dictation"],
    ["?border=true", "border"],
    ["?voice=true&border=true", "border"],
  ])("at index.html%s shows the %s view, within the policy", async (search, view) => {
    const loaded = await load(harness, search);
    await loaded.page.waitForTimeout(300);
    expect(await loaded.page.locator("#root [data-view]").getAttribute("data-view")).toBe(view);
    expect(loaded.problems).toEqual([]);
    expect(await loaded.violations()).toEqual([]);
    expect(loaded.foreign).toEqual([]);
    await loaded.close();
  });

  it("carries its entry page and the bundled faces it uses", async () => {
    const { page, foreign, close } = await load(harness, "");
    expect(await page.title()).toBe("Marrowlight Computer");
    expect(await page.locator("html").getAttribute("lang")).toBe("en");
    expect(await page.locator('link[rel="icon"]').getAttribute("href")).toBe("/favicon.png");
    const fonts = await page.evaluate(async () => {
      const faces = [
        '400 16px "Funnel Sans"',
        '600 16px "Funnel Sans"',
        '600 16px "Funnel Display"',
        '400 16px "Iosevka Charon Mono"',
      ];
      await Promise.all(faces.map((face) => document.fonts.load(face, "Marrowlight Super+Shift+S")));
      return [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family} ${f.weight}`);
    });
    expect(fonts).toEqual(
      expect.arrayContaining(["Funnel Sans 400", "Funnel Sans 600", "Funnel Display 600", "Iosevka Charon Mono 400"]),
    );
    expect(foreign).toEqual([]);
    await close();
  });

  it("bundles fonts as woff2 only", async () => {
    const assets = await readdir(join(DIST, "assets"));
    const fonts = assets.filter((name) => /\.(woff2?|ttf|otf)$/.test(name));
    expect(fonts.every((name) => name.endsWith(".woff2"))).toBe(true);
    expect(fonts.map((name) => name.replace(/-[\w-]{8}\.woff2$/, "")).sort()).toEqual([
      "funnel-display-latin-400-normal",
      "funnel-display-latin-600-normal",
      "funnel-display-latin-ext-400-normal",
      "funnel-display-latin-ext-600-normal",
      "funnel-sans-latin-400-normal",
      "funnel-sans-latin-500-normal",
      "funnel-sans-latin-600-normal",
      "funnel-sans-latin-ext-400-normal",
      "funnel-sans-latin-ext-500-normal",
      "funnel-sans-latin-ext-600-normal",
      "iosevka-charon-mono-latin-400-normal",
      "iosevka-charon-mono-symbols-400-normal",
    ]);
  });
});
