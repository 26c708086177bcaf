// Headless Chromium (Debian's, through puppeteer-core; no browser download) against the site
// server: pages reload when a build names them, a failed build's overlay comes and goes.
// Usage: node browser_test.js URL CHROMIUM
// It prints "build: STEP" when the side that plays the builds (serve_test.py) must act, and
// reads "done" when it has; "FAIL: ..." for each fault. Every wait is bounded.
'use strict';
const {BrowserDriver} = require('./browser_driver.js');

const [url, chromium] = process.argv.slice(2);
const driver = BrowserDriver('build', 15000, /*summary=*/true);
const {failures} = driver;
const kWait = driver.wait;
const build = driver.step;
const expect = driver.expect;

const text = () => document.getElementById('text') && document.getElementById('text').textContent;
const overlay = () => {
  const o = document.getElementById('zoknit-overlay');
  return o ? o.textContent : '';
};

async function main() {
  const browsers = [await driver.launch(chromium), await driver.launch(chromium)];
  try {
    const home = [];
    for (const browser of browsers) {
      const page = await browser.newPage();
      const response = await page.goto(url, {timeout: kWait});
      if (response.status() !== 200) failures.push('home: status ' + response.status());
      home.push(page);
    }
    const other = await browsers[0].newPage();
    await other.goto(url + 'about.htm', {timeout: kWait});
    await other.evaluate(() => { window.notReloaded = true; });
    for (const page of home) await page.evaluate(() => { window.notReloaded = true; });
    if (await home[0].evaluate(text) !== 'home') failures.push('home: not the page on disk');

    // A build that rewrote the home page: both browsers show it by themselves.
    await build('edit');
    for (const [i, page] of home.entries()) {
      await expect('browser ' + (i + 1) + ' reloads the edited page', page,
                   () => !window.notReloaded && document.getElementById('text') &&
                         document.getElementById('text').textContent === 'edited');
    }
    // A build that rewrote another page reloads only that one.
    await build('other');
    await expect('about.htm reloads when named', other, () => !window.notReloaded);
    for (const page of home) await page.evaluate(() => { window.notReloaded = true; });

    // A failed build: its findings over the open page, and over a page opened now.
    await build('fail');
    const finding = "inc/nav.inc:2:5: Can't open inc/missing.inc";
    await expect('the overlay names the failure', home[0], (f) => {
      const o = document.getElementById('zoknit-overlay');
      return o && o.textContent.includes(f);
    }, finding);
    if (!(await home[0].evaluate(() => window.notReloaded))) {
      failures.push('a failed build reloaded a page it did not rewrite');
    }
    const late = await browsers[1].newPage();
    await late.goto(url + 'index.html', {timeout: kWait});
    await expect('a page opened after the failure shows it', late, (f) => {
      const o = document.getElementById('zoknit-overlay');
      return o && o.textContent.includes(f);
    }, finding);
    if (await late.evaluate(text) !== 'edited') failures.push('the overlay hides the last good text');

    // The next good build takes it away everywhere.
    await build('fix');
    for (const [what, page] of [['the open page', home[0]], ['the late page', late]]) {
      await expect('the overlay goes from ' + what, page,
                   () => !document.getElementById('zoknit-overlay'));
    }
    if (await home[0].evaluate(overlay) !== '') failures.push('the overlay stays');

    const missing = await browsers[0].newPage();
    const response = await missing.goto(url + 'gone.html', {timeout: kWait});
    if (response.status() !== 404) failures.push('gone.html: status ' + response.status());
    const body = await missing.evaluate(() => document.body.textContent);
    if (!body.includes('404 Not Found')) failures.push('gone.html: no clear 404 page');
  } finally {
    for (const browser of browsers) await browser.close();
  }
}

driver.finish(main());
