// For bench/live.py: headless Chromium (Debian's, through puppeteer-core) keeps a page of
// zoknit-site serve open; each round writes the include it names and times the page's reload,
// from just before the write to the reloaded page's DOMContentLoaded, with the new include
// in it. Prints one line per round, "reload MS".
// Usage: node live_browser.js URL CHROMIUM INCLUDE ROUNDS
'use strict';
const fs = require('fs');
const puppeteer = require('puppeteer-core');

const [url, chromium, include, rounds] = process.argv.slice(2);
const kWait = 20000;
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const now = () => performance.timeOrigin + performance.now();

async function main() {
  const browser = await puppeteer.launch({executablePath: chromium, headless: true,
                                          args: ['--no-sandbox', '--disable-gpu',
                                                 '--no-first-run']});
  try {
    const page = await browser.newPage();
    // Each document notes when it was ready, on the clock that node reads too.
    await page.evaluateOnNewDocument(() => {
      document.addEventListener('DOMContentLoaded', () => {
        window.readyAt = performance.timeOrigin + performance.now();
      });
    });
    await page.goto(url, {timeout: kWait});
    for (let round = 0; round < Number(rounds); ++round) {
      await sleep(1000);  // the watch idle again, the events stream open
      const mark = 'bench mark ' + round + ' ' + Date.now();
      const reloaded = page.waitForNavigation({timeout: kWait});
      const start = now();
      fs.writeFileSync(include, '<p>' + mark + '</p>\n');
      await reloaded;
      await page.waitForFunction((m) => window.readyAt && document.body &&
                                        document.body.textContent.includes(m),
                                 {timeout: kWait}, mark);
      const ready = await page.evaluate(() => window.readyAt);
      console.log('reload ' + (ready - start).toFixed(1));
    }
  } finally {
    await browser.close();
  }
}

main().then(() => process.exit(0), (error) => {
  console.log('FAIL: ' + error.message);
  process.exit(1);
});
