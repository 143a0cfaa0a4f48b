// A signed-out user with a recording saved offline, end to end in the engine ORVIT_PAGE_ENGINE names (CTest runs
// this file in Chromium and in WebKitGTK): the real binary against the fake cloud, nothing stubbed in the page.
// Local work keeps the workspace on screen, so both ways to sign in there must still lead to a sign-in form, which
// can be closed again; a sign-in through it uploads the recordings that waited. A recording stopped from the tray
// takes the page out of its live view.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { launchEngine } from './engines.mjs';
import { baseSnapshot, pageSuite, until } from './harness.mjs';
import {
  drawn,
  noScriptErrors,
  openSignInDrawer,
  settles,
  showsElement,
  showsText,
  signInWithPassword,
} from './page_checks.mjs';

const RECORDING = { sessionId: 'mtg_00000000000a', title: 'Offline standup' };

const suite = pageSuite({ withCloud: true, engine: launchEngine, desktop: { pending: [RECORDING], pulse: true } });

// A field to sign in with, e-mail or password, that the user can see.
const signInFieldShown = async (tab) =>
  (await drawn(tab, '#w-email')) || (await drawn(tab, '#w-pw-email')) || (await drawn(tab, '#w-pw'));

let app = null;

test('"Sign in to sync" and the sidebar\'s "Sign in" open a sign-in form over the workspace', async () => {
  const tab = await suite.engine.open(suite.desktop.pageUrl('app'));
  app = tab;
  await showsText(tab, '#m-offline-count', '1 recording saved offline');
  await showsText(tab, '#m-sync', 'Sign in to sync');
  for (const button of ['#m-sync', '#sidebar-signin']) {
    await tab.click(button);
    await showsElement(tab, '#welcome');
    await openSignInDrawer(tab);
    await settles(() => signInFieldShown(tab), true, `a visible e-mail or password field after ${button}`);
    // Closed again, the workspace is back as it was.
    await tab.click('#w-close');
    await showsElement(tab, '#welcome', false);
    await showsElement(tab, '#m-offline');
  }
  await noScriptErrors(tab);
});

test('a stop from the tray takes the page out of the live view, and the recording waits offline', async () => {
  assert.ok(app, 'the main page of the first test');
  const tab = app;
  await tab.click('#m-new');
  await showsElement(tab, '#d-live-bar');
  // The tray's stop reaches the runtime, not the page: the page learns of it from the next state only.
  const res = await fetch(`${suite.desktop.base}/local-api/meeting/stop`, {
    method: 'POST',
    headers: { 'X-Orvit-Desktop-Token': suite.desktop.token },
  });
  assert.equal(res.status, 200);
  await showsElement(tab, '#view-meetings');
  await showsElement(tab, '#d-live-bar', false);
  await showsText(tab, '#m-offline-count', '2 recordings saved offline');
  await noScriptErrors(tab);
});

test('a password sign-in from that form uploads the recordings that waited offline', async () => {
  assert.ok(app, 'the main page of the first test');
  const tab = app;
  await tab.click('#m-sync');
  await signInWithPassword(tab);
  await showsElement(tab, '#welcome', false);
  await showsText(tab, '#user-line', 'Test User');
  await until(async () => {
    const state = await baseSnapshot(suite.desktop);
    return state.pendingSpool.length === 0 && state.transcripts.some((t) => t.title === RECORDING.title);
  }, 'the offline recordings to be uploaded', 60000);
  await showsElement(tab, '#m-offline', false);
  await noScriptErrors(tab);
});
