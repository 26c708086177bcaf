// Headless Chromium (Debian's, through puppeteer-core) against zoknit-site serve: an include
// edited, the open page reloads by itself; a missing include, the overlay names it; fixed, it
// goes. Usage: node live_browser.js URL CHROMIUM
// It prints "change: STEP" when live_test.py must change the site, and reads "done" when it
// has; "FAIL: ..." for each fault. Every wait is bounded.
'use strict';
const puppeteer = require('puppeteer-core');
const readline = require('readline');

const [url, chromium] = process.argv.slice(2);
const kWait = 20000;
const failures = [];
const lines = readline.createInterface({input: process.stdin})[Symbol.asyncIterator]();

setTimeout(() => {
  console.log('FAIL: the browser test did not end in time');
  process.exit(1);
}, 120000);

async function change(step) {
  console.log('change: ' + step);
  const answer = await lines.next();
  if (answer.done || answer.value.trim() !== 'done') throw new Error('no answer for ' + step);
}

async function expect(what, page, test, ...args) {
  try {
    await page.waitForFunction(test, {timeout: kWait, polling: 50}, ...args);
  } catch (e) {
    failures.push(what + ': ' + e.message.split('\n')[0]);
  }
}

async function main() {
  const browser = await puppeteer.launch(
      {executablePath: chromium, headless: true,
       args: ['--no-sandbox', '--disable-gpu', '--no-first-run']});
  try {
    const page = await browser.newPage();
    const response = await page.goto(url + 'news/index.html', {timeout: kWait});
    if (response.status() !== 200) failures.push('the page: status ' + response.status());
    await page.evaluate(() => { window.notReloaded = true; });

    await change('include');
    await expect('the page reloads with the edited include', page,
                 () => !window.notReloaded && document.querySelector('nav') &&
                       document.querySelector('nav').textContent === 'edited');

    await change('break');
    await expect('the overlay names the missing include', page, () => {
      const o = document.getElementById('zoknit-overlay');
      return o && o.textContent.includes('inc/gone.inc');
    });

    await change('fix');
    await expect('the overlay goes once fixed', page,
                 () => !document.getElementById('zoknit-overlay') &&
                       document.querySelector('nav') &&
                       document.querySelector('nav').textContent === 'fixed');
  } finally {
    await browser.close();
  }
}

main().then(() => {
  for (const failure of failures) console.log('FAIL: ' + failure);
  process.exit(failures.length ? 1 : 0);
}, (error) => {
  console.log('FAIL: ' + error.message);
  process.exit(1);
});
