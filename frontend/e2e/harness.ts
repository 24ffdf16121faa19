// Serves the built page to Debian's Chromium as the program does: from one origin, with the
// program's own content policy, with the fake program bridge installed before any page script.
import { mkdir, readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

import { chromium, type Browser, type Page } from "playwright-core";
import { build } from "vite";

import type { FakeState } from "../src/dev/fakeBridge";

// The page as the program's build made it (scripts/run-tests passes its folder), else ../dist.
export const DIST = process.env.MARROWLIGHT_FRONTEND_DIST
  ? join(process.env.MARROWLIGHT_FRONTEND_DIST, "/")
  : fileURLToPath(new URL("../dist/", import.meta.url));
export const SCREENSHOTS = fileURLToPath(new URL("../screenshots/", import.meta.url));
export const ORIGIN = "http://app.test";
const POLICY_SOURCE = new URL("../../src/linux/linux_webkit/webview_policy.h", import.meta.url);
const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".mp4": "video/mp4",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
};

// The program's policy, read from its source; its scheme source stands for this origin, the one
// difference a test server has to make.
export async function programPolicy(): Promise<string> {
  const header = await readFile(POLICY_SOURCE, "utf8");
  const start = header.indexOf("kContentSecurityPolicy =");
  const end = header.indexOf('";', start);
  if (start < 0 || end < 0) throw new Error("kContentSecurityPolicy not found in webview_policy.h");
  const text = [...header.slice(start, end + 1).matchAll(/"([^"]*)"/g)].map((m) => m[1]).join("");
  if (!text.includes("script-src marrowlight:")) throw new Error(`unexpected policy: ${text}`);
  return text.replaceAll("marrowlight:", ORIGIN);
}

// The fake bridge, bundled into a script that defines `MarrowlightFake`.
async function fakeBridgeScript(): Promise<string> {
  const output = await build({
    configFile: false,
    logLevel: "silent",
    build: {
      write: false,
      minify: false,
      lib: {
        entry: fileURLToPath(new URL("../src/dev/fakeBridge.ts", import.meta.url)),
        formats: ["iife"],
        name: "MarrowlightFake",
      },
    },
  });
  const results = Array.isArray(output) ? output : [output];
  const chunk = (results[0] as { output: { code?: string }[] }).output[0];
  return chunk.code!;
}

export interface Harness {
  browser: Browser;
  policy: string;
  fake: string;
}

export async function startHarness(): Promise<Harness> {
  await mkdir(SCREENSHOTS, { recursive: true });
  const [policy, fake, browser] = await Promise.all([
    programPolicy(),
    fakeBridgeScript(),
    chromium.launch({
      executablePath: "/usr/bin/chromium",
      args: [
        "--headless",
        "--no-sandbox",
        // Software GL, so that the orb draws without a GPU.
        "--use-gl=angle",
        "--use-angle=swiftshader",
        "--enable-unsafe-swiftshader",
        "--disable-background-networking",
        "--disable-component-update",
        "--no-first-run",
        "--disable-sync",
        "--font-render-hinting=none",
        // Spoken replies play when they arrive, as the program's web view lets them.
        "--autoplay-policy=no-user-gesture-required",
      ],
    }),
  ]);
  return { browser, policy, fake };
}

export interface LoadOptions {
  state?: Partial<FakeState>;
  // Script run right after the fake is installed, before the page's own scripts (as a string:
  // it runs in the page). `__fake` is the fake bridge.
  setup?: string;
  width?: number;
  height?: number;
  reducedMotion?: boolean;
}

export interface Loaded {
  page: Page;
  // Requests that left the page's origin, errors in the console, content policy violations.
  foreign: string[];
  problems: string[];
  violations(): Promise<string[]>;
  close(): Promise<void>;
}

export async function load(harness: Harness, search: string, options: LoadOptions = {}): Promise<Loaded> {
  const context = await harness.browser.newContext({
    viewport: { width: options.width ?? 400, height: options.height ?? 520 },
    deviceScaleFactor: 2,
    reducedMotion: options.reducedMotion ? "reduce" : "no-preference",
  });
  const page = await context.newPage();
  const foreign: string[] = [];
  const problems: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(message.text());
  });
  page.on("pageerror", (error) => problems.push(error.message));
  await page.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) {
      foreign.push(url.href);
      return route.abort();
    }
    const path = url.pathname === "/" ? "/index.html" : url.pathname;
    const file = normalize(join(DIST, path));
    const headers = { "content-security-policy": harness.policy, "x-content-type-options": "nosniff" };
    try {
      const body = await readFile(file);
      await route.fulfill({
        status: 200,
        body,
        headers: { ...headers, "content-type": TYPES[extname(file)] ?? "application/octet-stream" },
      });
    } catch {
      await route.fulfill({ status: 404, body: "", headers: { ...headers, "content-type": "text/plain" } });
    }
  });
  await page.addInitScript(
    `${harness.fake}
window.__violations = [];
document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(e.violatedDirective + " " + e.blockedURI));
MarrowlightFake.installFakeBridge(window, ${JSON.stringify(options.state ?? {})});
${options.setup ?? ""}`,
  );
  await page.goto(`${ORIGIN}/index.html${search}`);
  await page.locator("#root [data-view]").waitFor({ state: "attached", timeout: 15_000 });
  await page.evaluate(() => document.fonts.ready);
  return {
    page,
    foreign,
    problems,
    violations: () => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations),
    close: () => context.close(),
  };
}

type FakeCall = { name: string; args: Record<string, unknown> };

export function calls(page: Page, name?: string): Promise<FakeCall[] | Record<string, unknown>[]> {
  return page.evaluate((only) => {
    const fake = (window as unknown as { __fake: { calls: FakeCall[] } }).__fake;
    return only ? fake.calls.filter((c) => c.name === only).map((c) => c.args) : fake.calls;
  }, name);
}

export function callsOf(page: Page, name: string): Promise<Record<string, unknown>[]> {
  return calls(page, name) as Promise<Record<string, unknown>[]>;
}

export async function emit(page: Page, name: string, payload: unknown = null) {
  await page.evaluate(([n, p]) => (window as unknown as { __fake: { emit: (n: string, p: unknown) => void } }).__fake.emit(n as string, p), [name, payload] as const);
}

export function fakeState(page: Page): Promise<FakeState> {
  return page.evaluate(() => (window as unknown as { __fake: { state: FakeState } }).__fake.state);
}

// Sizes the page as the program would size the window for the last set_window_state.
export async function fitWindow(page: Page) {
  const state = (await fakeState(page)).windowState as { width: number; height: number } | null;
  if (state) await page.setViewportSize({ width: state.width, height: state.height });
}

export async function screenshot(page: Page, name: string) {
  const path = join(SCREENSHOTS, `${name}.png`);
  await page.screenshot({ path, omitBackground: true, animations: "disabled" });
  return path;
}
