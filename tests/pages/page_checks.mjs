// Checks of what a page draws, for the files that run the same steps in Chromium and WebKitGTK (engines.mjs): each
// takes an engine's tab and reads the page through its evaluate().

import assert from 'node:assert/strict';
import { until } from './harness.mjs';

// The innerText of `selector` (null when nothing matches), its lines trimmed and the empty ones left out.
export const text = (tab, selector) =>
  tab.evaluate((s) => {
    const element = document.querySelector(s);
    if (!element) return null;
    return element.innerText
      .split('\n')
      .map((line) => line.trim())
      .filter(Boolean)
      .join('\n');
  }, selector);

// Whether `selector` matches an element that takes space on the page.
export const drawn = (tab, selector) =>
  tab.evaluate((s) => {
    const box = document.querySelector(s)?.getBoundingClientRect();
    return !!box && box.width > 0 && box.height > 0;
  }, selector);

// Waits until `read()` gives `expected`; fails showing the last value read.
export async function settles(read, expected, what) {
  let last;
  try {
    await until(async () => {
      last = await read();
      return JSON.stringify(last) === JSON.stringify(expected);
    }, what);
  } catch (err) {
    assert.deepEqual(last, expected, `${what}: ${err.message}`);
  }
}

export const showsText = (tab, selector, expected) =>
  settles(() => text(tab, selector), expected, `the text of ${selector}`);
export const showsElement = (tab, selector, expected = true) =>
  settles(() => drawn(tab, selector), expected, `${selector} drawn`);

export async function noScriptErrors(tab) {
  assert.deepEqual(await tab.errors(), [], 'script or console errors');
}

// Opens the sign-in card's drawer of e-mail code, password and pair code, unless it is open already.
export async function openSignInDrawer(tab) {
  await showsElement(tab, '#w-drawer-toggle');
  if (await tab.evaluate(() => document.getElementById('w-drawer').hidden)) await tab.click('#w-drawer-toggle');
  await showsElement(tab, '#w-drawer');
}

// Signs in from the shown sign-in card with the fake cloud's password account.
export async function signInWithPassword(tab) {
  await openSignInDrawer(tab);
  await tab.click('[data-tab="password"]');
  await tab.type('#w-pw-email', 'ana@example.com');
  await tab.type('#w-pw', 'correct horse');
  await tab.click('#w-password-form button[type=submit]');
}
