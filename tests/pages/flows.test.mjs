// What a user does on the main page, end to end in the engine ORVIT_PAGE_ENGINE names (CTest runs this file in
// Chromium and in WebKitGTK, the engine the windowed program shows the pages in): the real binary signed out against
// the fake cloud, nothing stubbed in the page. Signing in, the meetings list, a finished meeting with its notes
// saved to the cloud, the dictation view and the settings switches, in that order on one page; then the pill and
// the banner in each of their states. Every step checks what is drawn and that the page had no script or console
// error.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { launchEngine } from './engines.mjs';
import { baseSnapshot, edited, pageSuite } from './harness.mjs';
import { drawn, noScriptErrors, settles, showsElement, showsText, text } from './page_checks.mjs';
import { BANNER_STATES, PILL_STATES } from './overlay_states.mjs';

const suite = pageSuite({ withCloud: true, engine: launchEngine });

// The fake cloud's copy of a record, as the service keeps it.
async function cloudRecord(id) {
  const res = await fetch(`${suite.cloud.url}/api/transcripts/${encodeURIComponent(id)}`, {
    headers: { Authorization: 'Bearer tok_test', 'X-Orvit-Skip-Org': '1' },
  });
  assert.equal(res.status, 200);
  return (await res.json()).transcript;
}

const rowOf = (title) => `//button[contains(@class,'meeting-row')][.//span[@class='row-title'][text()='${title}']]`;

let app = null; // the main page, signed in by the first test and used by the four after it
const signedInApp = () => {
  assert.ok(app, 'the main page from the sign-in test');
  return app;
};

test('signing in with an e-mail code replaces the welcome screen with the workspace', async () => {
  const tab = await suite.engine.open(suite.desktop.pageUrl('app'));
  await showsElement(tab, '#welcome');
  await showsText(tab, '#welcome h1', 'Welcome to Orvit');
  await tab.click('#w-drawer-toggle');
  await showsElement(tab, '#w-email');
  await tab.type('#w-email', 'ana@example.com');
  await tab.press('#w-email', 'Enter');
  await showsText(tab, '#w-notice', 'Sent a 6-digit code to ana@example.com.');
  await showsElement(tab, '#w-code');
  await tab.type('#w-code', '123456');
  await tab.click('#w-code-form button[type=submit]');
  await showsElement(tab, '#shell');
  await showsElement(tab, '#welcome', false);
  await showsText(tab, '#user-line', 'Test User');
  await showsText(tab, '.version', 'Orvit Desktop v1.4.10');
  assert.equal((await baseSnapshot(suite.desktop)).authenticated, true);
  await noScriptErrors(tab);
  app = tab;
});

test('the meetings list shows the finished meetings of the cloud', async () => {
  const tab = signedInApp();
  await tab.click('[data-nav="meetings"]');
  await showsElement(tab, '#view-meetings');
  // Each row's title, and whether the row takes space on the page.
  const rows = () =>
    tab.evaluate(() =>
      Array.from(document.querySelectorAll('#m-list .meeting-row')).map((row) => {
        const box = row.getBoundingClientRect();
        return [row.querySelector('.row-title').innerText, box.width > 0 && box.height > 0];
      }),
    );
  await settles(rows, [['Weekly sync', true], ['Customer call', true], ['Odd id', true]], 'the rows');
  await noScriptErrors(tab);
});

test('a finished meeting opens with its transcript, and typed notes reach the cloud', async () => {
  const tab = signedInApp();
  await tab.click(rowOf('Weekly sync'));
  await settles(() => tab.evaluate(() => document.getElementById('d-title').value), 'Weekly sync', 'the title field');
  await showsText(tab, '#d-turns', "Alice: Let's start with the roadmap.");
  for (const [name, pane] of [['summary', '#d-summary'], ['translate', '#d-translate-btn'], ['notes', '#d-notes']]) {
    await tab.click(`[data-dtab="${name}"]`);
    await showsElement(tab, pane);
  }
  await tab.type('#d-notes', 'Ask Bo about the roadmap');
  await showsText(tab, '#d-notes-hint', 'Saved');
  assert.equal((await cloudRecord('t_1')).meetingNotes, 'Ask Bo about the roadmap');
  // Opened again, the meeting shows the notes the cloud keeps.
  await tab.click('#d-back');
  await showsElement(tab, '#view-meetings');
  await tab.click(rowOf('Weekly sync'));
  await showsElement(tab, '#view-detail');
  await tab.click('[data-dtab="notes"]');
  const notes = () => tab.evaluate(() => document.getElementById('d-notes').value);
  await settles(notes, 'Ask Bo about the roadmap', 'the notes field');
  await noScriptErrors(tab);
});

test('the dictation view shows its shortcut, and a language chosen there is saved', async () => {
  const tab = signedInApp();
  await tab.click('[data-nav="dictation"]');
  await showsElement(tab, '#view-dictation');
  await showsText(tab, '#view-dictation .lead', 'Press Right Alt in any app to speak and paste clean text.');
  await tab.choose('#dc-lang', 'fr');
  await showsText(tab, '#toast', 'Dictation language saved');
  await settles(async () => (await baseSnapshot(suite.desktop)).config.dictationLanguage, 'fr', 'the saved language');
  await noScriptErrors(tab);
});

// [switch, the setting it saves, its toast]
const SWITCHES = [
  ['#st-floating', 'showFloatingRecordingBar', 'Indicator setting saved'],
  ['#st-dualbus', 'stereoDualBusMeetings', 'Audio bus setting saved'],
  ['#st-autopaste', 'autoInjectText', 'Auto-paste updated'],
  ['#st-tray', 'minimizeToTrayOnClose', 'Tray setting saved'],
];

test('each settings switch saves its setting and draws the saved state', async () => {
  const tab = signedInApp();
  await tab.click('[data-nav="settings"]');
  await showsElement(tab, '#view-settings');
  const checked = (selector) => tab.evaluate((s) => document.querySelector(s).checked, selector);
  for (const [selector, key, toast] of SWITCHES) {
    const before = await checked(selector);
    await tab.click(selector);
    await showsText(tab, '#toast', toast);
    await settles(async () => (await baseSnapshot(suite.desktop)).config[key], !before, `the saved ${key}`);
    await settles(() => checked(selector), !before, `${selector} after the new state`);
  }
  await noScriptErrors(tab);
});

test('the pill draws each of its states', async () => {
  const tab = await suite.engine.open(suite.desktop.pageUrl('pill'));
  await settles(() => tab.evaluate(() => P !== null), true, 'the first state');
  for (const [pill, expected] of PILL_STATES) {
    const state = edited(suite.base, { pillState: { ...suite.base.pillState, visible: true, ...pill } });
    // As the page's stream handler takes a state.
    await tab.evaluate((s) => {
      P = s.pillState;
      render();
    }, state);
    assert.equal(await text(tab, '#pill'), expected, JSON.stringify(pill));
    assert.equal(await drawn(tab, '#pill .card'), expected !== '', JSON.stringify(pill));
  }
  await noScriptErrors(tab);
  await tab.close();
});

test('the banner draws each of its modes', async () => {
  const tab = await suite.engine.open(suite.desktop.pageUrl('banner'));
  await settles(() => tab.evaluate(() => B !== null), true, 'the first state');
  for (const [view, expected] of BANNER_STATES) {
    await tab.evaluate((s) => takeView(s), edited(suite.base, { bannerView: view }));
    assert.equal(await text(tab, '#banner'), expected, JSON.stringify(view));
    assert.equal(await drawn(tab, '#banner .card'), expected !== '', JSON.stringify(view));
  }
  await noScriptErrors(tab);
  await tab.close();
});
