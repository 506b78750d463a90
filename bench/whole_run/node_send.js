// The Node side of the comparison: launch the browser, load the page, read it, close.
// Usage: node node_send.js <browser binary> <address>
const puppeteer = require('puppeteer-core');

(async () => {
  const [executablePath, address] = process.argv.slice(2);
  const browser = await puppeteer.launch({
    executablePath,
    headless: true,
    pipe: true,
    args: ['--no-sandbox'],
  });
  const page = await browser.newPage();
  await page.goto(address, {waitUntil: 'load'});
  const text = await page.evaluate(() => document.documentElement.outerHTML);
  await browser.close();
  if (!text.includes('accepted')) process.exit(1);
})().catch((e) => {
  console.error(e);
  process.exit(2);
});
