// What the browser tests share: a driver that prints "WORD: STEP" when the Python side must act
// and reads "done" when it has, bounded waits for a page's state, the launch of Debian's
// Chromium through puppeteer-core, and the end that prints each fault as "FAIL: ...".
'use strict';
const puppeteer = require('puppeteer-core');
const readline = require('readline');

function BrowserDriver(word, wait, summary) {
  const failures = [];
  const lines = readline.createInterface({input: process.stdin})[Symbol.asyncIterator]();
  // The whole run is bounded too, whatever hangs.
  setTimeout(() => {
    console.log('FAIL: the browser test did not end in time');
    process.exit(1);
  }, 120000);
  return {
    failures,
    wait,
    async step(name) {
      console.log(word + ': ' + name);
      const answer = await lines.next();
      if (answer.done || answer.value.trim() !== 'done') throw new Error('no answer for ' + name);
    },
    async expect(what, page, test, ...args) {
      try {
        await page.waitForFunction(test, {timeout: wait, polling: 50}, ...args);
      } catch (e) {
        failures.push(what + ': ' + e.message.split('\n')[0]);
      }
    },
    launch(chromium) {
      return puppeteer.launch({executablePath: chromium, headless: true,
                               args: ['--no-sandbox', '--disable-gpu', '--no-first-run']});
    },
    finish(run) {
      run.then(() => {
        for (const failure of failures) console.log('FAIL: ' + failure);
        if (summary) console.log(failures.length + ' browser failures');
        process.exit(failures.length ? 1 : 0);
      }, (error) => {
        console.log('FAIL: ' + error.message);
        process.exit(1);
      });
    },
  };
}

module.exports = {BrowserDriver};
