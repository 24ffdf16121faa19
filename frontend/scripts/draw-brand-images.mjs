// Draws the brand mark and wordmark pictures into public/ with Debian's Chromium. Run by hand
// when the pictures change:  node scripts/draw-brand-images.mjs
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

const here = (path) => fileURLToPath(new URL(path, import.meta.url));
const font = readFileSync(new URL("../node_modules/@fontsource/funnel-display/files/funnel-display-latin-700-normal.woff2", import.meta.url)).toString("base64");

// The pixel mark: an 8 x 8 grid, each cell one square of plum or blush.
const MARK = [
  "..####..",
  ".#PPPP#.",
  "#PP##PP#",
  "#P#..#P#",
  "#P#..#P#",
  "#PP##PP#",
  ".#PPPP#.",
  "..####..",
];
const CELL = 8;
const cells = MARK.flatMap((row, y) =>
  [...row].map((c, x) =>
    c === "." ? "" : `<i style="left:${x * CELL}px;top:${y * CELL}px;background:${c === "#" ? "#b32649" : "#f3dfe2"}"></i>`,
  ),
).join("");

const page = await (await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--headless", "--no-sandbox"] })).newPage();
await page.setContent(`<!doctype html><style>
@font-face { font-family: W; font-weight: 700; src: url("data:font/woff2;base64,${font}") format("woff2"); }
body { margin: 0; background: transparent; }
#mark { position: relative; width: ${8 * CELL}px; height: ${8 * CELL}px; }
#mark i { position: absolute; width: ${CELL}px; height: ${CELL}px; }
#word { display: inline-block; font: 700 60px/1.15 W; color: #302b29; letter-spacing: -0.01em; padding: 0 1px; }
</style><div id="mark">${cells}</div><span id="word">Marrowlight</span>`);
await page.evaluate(() => document.fonts.ready);
await page.locator("#mark").screenshot({ path: here("../public/ml-pixel-mark.png"), omitBackground: true });
await page.locator("#word").screenshot({ path: here("../public/marrowlight-wordmark.png"), omitBackground: true });
await page.context().browser().close();
