// playwright-core's aria snapshot of a page, for the page-snapshot benchmark: connects over CDP to
// the endpoint given, finds the tab on the page given, takes locator('body').ariaSnapshot()
// `count` times after `warmups` (3 unless given), and prints the median in ms and the text's
// length in bytes.
//   node aria_snapshot.mjs <playwright-core dir> <http endpoint> <page url> <count> [warmups]
const [, , playwrightDir, endpoint, pageUrl, countText, warmupText] = process.argv;
const { chromium } = await import(`${playwrightDir}/index.mjs`);
const count = Number(countText);
const browser = await chromium.connectOverCDP(endpoint);
const page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url() === pageUrl);
if (!page) {
  console.error(`no tab on ${pageUrl}`);
  process.exit(1);
}
const warmups = warmupText === undefined ? 3 : Number(warmupText);
const timeout = 600000;
let text = '';
for (let i = 0; i < warmups; i++) text = await page.locator('body').ariaSnapshot({ timeout });
const times = [];
for (let i = 0; i < count; i++) {
  const start = process.hrtime.bigint();
  text = await page.locator('body').ariaSnapshot({ timeout });
  times.push(Number(process.hrtime.bigint() - start) / 1e6);
}
times.sort((a, b) => a - b);
const mid = Math.floor(times.length / 2);
const median = times.length % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
console.log(`${median.toFixed(4)} ${Buffer.byteLength(text, 'utf8')}`);
// Leaves the browser running: it belongs to the benchmark.
process.exit(0);
