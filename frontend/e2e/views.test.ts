// Loads the built page in Debian's Chromium with a fake program bridge and checks which view
// each window address shows, under a content policy as strict as the program's.
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

import { chromium, type Browser, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const DIST = fileURLToPath(new URL("../dist/", import.meta.url));
const ORIGIN = "http://app.test";
const POLICY =
  "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; " +
  "font-src 'self'; connect-src 'self'; media-src 'self' data: blob:; " +
  "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
};

let browser: Browser;

beforeAll(async () => {
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--no-first-run",
      "--disable-sync",
    ],
  });
});

afterAll(async () => {
  await browser?.close();
});

interface Loaded {
  page: Page;
  view: string | null;
  foreign: string[];
  problems: string[];
}

async function load(search: string): Promise<Loaded> {
  const page = await browser.newPage();
  const foreign: string[] = [];
  const problems: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(message.text());
  });
  page.on("pageerror", (error) => problems.push(error.message));
  // Anything outside the page's own origin would be a fetch at run time.
  await page.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) {
      foreign.push(url.href);
      return route.abort();
    }
    const path = url.pathname === "/" ? "/index.html" : url.pathname;
    const file = normalize(join(DIST, path));
    try {
      const body = await readFile(file);
      await route.fulfill({
        status: 200,
        body,
        headers: {
          "content-type": TYPES[extname(file)] ?? "application/octet-stream",
          "content-security-policy": POLICY,
        },
      });
    } catch {
      await route.fulfill({ status: 404, body: "" });
    }
  });
  await page.addInitScript(() => {
    const calls: unknown[] = [];
    Object.assign(window, {
      __bridgeCalls: calls,
      __MARROWLIGHT__: {
        invoke: (name: string, args: unknown) => {
          calls.push([name, args]);
          return Promise.resolve(null);
        },
        listen: () => () => {},
      },
    });
  });
  await page.goto(`${ORIGIN}/index.html${search}`);
  const root = page.locator("#root [data-view]");
  await root.waitFor({ state: "attached", timeout: 15_000 });
  await page.evaluate(() => document.fonts.ready);
  return { page, view: await root.getAttribute("data-view"), foreign, problems };
}

describe("the built page", () => {
  it.each([
    ["", "main"],
    ["?voice=true", "voice"],
    ["?dictation=true", "dictation"],
    ["?border=true", "border"],
    ["?voice=true&border=true", "border"],
  ])("at index.html%s shows the %s view", async (search, view) => {
    const loaded = await load(search);
    expect(loaded.view).toBe(view);
    expect(loaded.problems).toEqual([]);
    expect(loaded.foreign).toEqual([]);
    await loaded.page.close();
  });

  it("carries its entry page and bundled fonts", async () => {
    const { page, foreign } = await load("");
    expect(await page.title()).toBe("Marrowlight Computer");
    expect(await page.locator("html").getAttribute("lang")).toBe("en");
    expect(await page.locator('link[rel="icon"]').getAttribute("href")).toBe("/favicon.png");
    const fonts = await page.evaluate(async () => {
      const faces = [
        '400 16px "Funnel Sans"',
        '700 16px "Funnel Sans"',
        '800 16px "Funnel Display"',
        '500 16px "Iosevka Charon Mono"',
      ];
      await Promise.all(faces.map((face) => document.fonts.load(face, "Marrowlight")));
      return faces.map((face) => document.fonts.check(face, "Marrowlight"));
    });
    expect(fonts).toEqual([true, true, true, true]);
    const family = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
    expect(family).toContain("Funnel Sans");
    expect(foreign).toEqual([]);
    await page.close();
  });
});
