// playwright-core's aria snapshot of a page, for the page-snapshot benchmark: connects over CDP to
// the endpoint given, finds the tab on the page given, takes locator('body').ariaSnapshot()
// `count` times after a warm-up, and prints the mean in ms and the text's length in bytes.
//   node aria_snapshot.mjs <playwright-core dir> <http endpoint> <page url> <count>
const [, , playwrightDir, endpoint, pageUrl, countText] = process.argv;
const { chromium } = await import(`${playwrightDir}/index.mjs`);
const count = Number(countText);
const browser = await chromium.connectOverCDP(endpoint);
const page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url() === pageUrl);
if (!page) {
  console.error(`no tab on ${pageUrl}`);
  process.exit(1);
}
let text = '';
for (let i = 0; i < 3; i++) text = await page.locator('body').ariaSnapshot();
const start = process.hrtime.bigint();
for (let i = 0; i < count; i++) text = await page.locator('body').ariaSnapshot();
const elapsed = Number(process.hrtime.bigint() - start) / 1e6;
console.log(`${(elapsed / count).toFixed(4)} ${Buffer.byteLength(text, 'utf8')}`);
// Leaves the browser running: it belongs to the benchmark.
process.exit(0);
