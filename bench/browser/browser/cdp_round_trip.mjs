// One DevTools command's round trip through playwright-core's CDP session, for the browser
// benchmark: connects over CDP to the endpoint given, finds the tab on the page given, sends
// Runtime.evaluate of "1" `count` times after a warm-up, and prints the mean in ms.
//   node cdp_round_trip.mjs <playwright-core dir> <http endpoint> <page url> <count>
const [, , playwrightDir, endpoint, pageUrl, countText] = process.argv;
const { chromium } = await import(`${playwrightDir}/index.mjs`);
const count = Number(countText);
const browser = await chromium.connectOverCDP(endpoint);
const page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url() === pageUrl);
if (!page) {
  console.error(`no tab on ${pageUrl}`);
  process.exit(1);
}
const session = await page.context().newCDPSession(page);
const command = { expression: '1', returnByValue: true };
for (let i = 0; i < 50; i++) await session.send('Runtime.evaluate', command);
const start = process.hrtime.bigint();
for (let i = 0; i < count; i++) await session.send('Runtime.evaluate', command);
const elapsed = Number(process.hrtime.bigint() - start) / 1e6;
console.log((elapsed / count).toFixed(4));
await session.detach();
// Leaves the browser running: it belongs to the benchmark.
process.exit(0);
