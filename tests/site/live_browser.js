// Headless Chromium (Debian's, through puppeteer-core) against zoknit-site serve: an include
// edited, the open page reloads by itself; a missing include, the overlay names it; fixed, it
// goes. Usage: node live_browser.js URL CHROMIUM
// (ZOKNIT_SCREENSHOT=FILE.png: a picture of the page with the overlay, the README's.)
// It prints "change: STEP" when live_test.py must change the site, and reads "done" when it
// has; "FAIL: ..." for each fault. Every wait is bounded.
'use strict';
const {BrowserDriver} = require('../serve/browser_driver.js');

const [url, chromium] = process.argv.slice(2);
const driver = BrowserDriver('change', 20000, /*summary=*/false);
const {failures} = driver;
const kWait = driver.wait;
const change = driver.step;
const expect = driver.expect;

async function main() {
  const browser = await driver.launch(chromium);
  try {
    const page = await browser.newPage();
    const response = await page.goto(url + 'news/index.html', {timeout: kWait});
    if (response.status() !== 200) failures.push('the page: status ' + response.status());
    await page.evaluate(() => { window.notReloaded = true; });

    await change('include');
    await expect('the page reloads with the edited include', page,
                 () => !window.notReloaded && document.querySelector('nav') &&
                       document.querySelector('nav').textContent === 'Home | News | Archive');

    await change('break');
    await expect('the overlay names the missing include', page, () => {
      const o = document.getElementById('zoknit-overlay');
      return o && o.textContent.includes('inc/gone.inc');
    });
    if (process.env.ZOKNIT_SCREENSHOT) {
      await page.setViewport({width: 800, height: 450});
      await page.screenshot({path: process.env.ZOKNIT_SCREENSHOT});
    }

    await change('fix');
    await expect('the overlay goes once fixed', page,
                 () => !document.getElementById('zoknit-overlay') &&
                       document.querySelector('nav') &&
                       document.querySelector('nav').textContent === 'Home | News | Archive | Contact');
  } finally {
    await browser.close();
  }
}

driver.finish(main());
