// One way to drive a page in either engine the pages meet: Debian's chromium through playwright-core, or WebKitGTK
// (the windowed program's engine) through WebKitWebDriver. ORVIT_PAGE_ENGINE chooses ("chromium", the default, or
// "webkitgtk"); the tests that use this file run the same steps in both.
//
// A tab offers what those steps need: open(url), evaluate(fn, arg) (fn runs in the page; its result comes back as
// JSON), click(selector), type(selector, text) and choose(selector, value) (an option of a selector) as a user does
// them (the engine's own input, which fails on a control that is hidden or covered), press(selector, 'Enter'), and
// errors(): the script errors and console errors the page has had since it opened. A selector is CSS, or XPath
// when it starts with "//".

import { launchBrowser, newContext } from './harness.mjs';
import { startWebKit } from './webkit_driver.mjs';

// Runs in the page: keeps every uncaught error, unhandled rejection and console error in window.__orvitErrors.
function collectErrors() {
  if (window.__orvitErrors) return;
  const errors = [];
  window.__orvitErrors = errors;
  // The page's address carries its token: only the path is kept.
  const where = (event) => `${String(event.filename).split('?')[0]}:${event.lineno}`;
  window.addEventListener('error', (event) => errors.push(`${event.message} (${where(event)})`));
  window.addEventListener('unhandledrejection', (event) => errors.push(`unhandled rejection: ${event.reason}`));
  const consoleError = console.error;
  console.error = (...args) => {
    errors.push(args.map(String).join(' '));
    consoleError.apply(console, args);
  };
}

const readErrors = () => window.__orvitErrors || ['the error collector is missing'];

// Chromium: a fresh page per tab; the collector runs before the page's own scripts, and requests that leave
// 127.0.0.1 are refused and listed in `offsite` (newContext).
async function chromiumEngine() {
  const browser = await launchBrowser();
  const context = await newContext(browser);
  return {
    name: 'chromium',
    offsite: context.offsite,
    async open(url) {
      const page = await context.newPage();
      await page.addInitScript(collectErrors);
      await page.goto(url);
      return {
        evaluate: (fn, arg) => page.evaluate(fn, arg),
        click: (selector) => page.locator(selector).click(),
        type: (selector, text) => page.locator(selector).pressSequentially(text),
        choose: (selector, value) => page.locator(selector).selectOption(value),
        press: (selector, key) => page.locator(selector).press(key),
        errors: () => page.evaluate(readErrors),
        close: () => page.close(),
      };
    },
    close: () => browser.close(),
  };
}

const WEBDRIVER_KEYS = { Enter: '\uE007' };
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
// The driver's answers while a control is not there yet, or not yet shown or uncovered.
const NOT_YET = new Set([
  'no such element',
  'stale element reference',
  'element not interactable',
  'element click intercepted',
]);

// Runs `act` as soon as its element takes input, within the 10 s playwright gives a control (newContext).
async function whenReady(act) {
  const deadline = Date.now() + 10000;
  for (;;) {
    try {
      return await act();
    } catch (err) {
      if (!NOT_YET.has(err.code) || Date.now() > deadline) throw err;
    }
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// WebKitGTK: one MiniBrowser window that each tab navigates. WebDriver has no script that runs before the page's
// own, so the collector starts once the page has loaded: an error while the page starts shows as a page that draws
// nothing, which every check sees. Nor does it see the page's requests: `offsite` stays empty here, and the
// chromium run of the same steps checks that none leaves 127.0.0.1.
async function webkitEngine() {
  const browser = await startWebKit();
  const run = (fn, arg) =>
    browser.command('POST', '/execute/sync', { script: `return (${fn})(arguments[0]);`, args: [arg ?? null] });
  const find = async (selector) => {
    const using = selector.startsWith('//') ? 'xpath' : 'css selector';
    const found = await browser.command('POST', '/element', { using, value: selector });
    return `/element/${found[ELEMENT]}`;
  };
  const click = (selector) => whenReady(async () => browser.command('POST', (await find(selector)) + '/click', {}));
  const keys = (selector, text) =>
    whenReady(async () => browser.command('POST', (await find(selector)) + '/value', { text }));
  await browser.command('POST', '/window/rect', { width: 1200, height: 850 });
  return {
    name: 'webkitgtk',
    offsite: [],
    async open(url) {
      await browser.command('POST', '/url', { url });
      await run(collectErrors);
      return {
        evaluate: run,
        click,
        type: keys,
        // WebDriver chooses an option by clicking it.
        choose: (selector, value) => click(`${selector} option[value="${value}"]`),
        press: (selector, key) => keys(selector, WEBDRIVER_KEYS[key]),
        errors: () => run(readErrors),
        close: async () => {},
      };
    },
    close: () => browser.close(),
  };
}

// The engine ORVIT_PAGE_ENGINE names.
export function launchEngine() {
  const name = process.env.ORVIT_PAGE_ENGINE || 'chromium';
  if (name === 'chromium') return chromiumEngine();
  if (name === 'webkitgtk') return webkitEngine();
  throw new Error(`ORVIT_PAGE_ENGINE names no engine: ${name}`);
}
