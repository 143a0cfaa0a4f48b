// A sign-in that the service no longer takes, end to end in the engine ORVIT_PAGE_ENGINE names (CTest runs this
// file in Chromium and in WebKitGTK): the real binary holds a session the fake cloud does not know, so the cloud
// answers 401, with a recording waiting offline. The page says the sign-in expired instead of "Synced", offers
// "Sign in", and the recording waits for the new sign-in, after which it is uploaded.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { launchEngine } from './engines.mjs';
import { baseSnapshot, pageSuite, until } from './harness.mjs';
import { noScriptErrors, settles, showsElement, showsText, signInWithPassword, text } from './page_checks.mjs';

const EXPIRED = 'Your sign-in has expired. Sign in again to sync.';
const RECORDING = { sessionId: 'mtg_00000000000b', title: 'Planning' };

const suite = pageSuite({
  withCloud: true,
  engine: launchEngine,
  desktop: { sessionToken: 'tok_forgotten', pending: [RECORDING] },
});

let app = null;

test('an expired session shows the expiry error and "Sign in", and the recording keeps waiting', async () => {
  const tab = await suite.engine.open(suite.desktop.pageUrl('app'));
  app = tab;
  await showsText(tab, '#notice-text', EXPIRED);
  await showsElement(tab, '#sidebar-signin');
  await showsText(tab, '#m-sync', 'Sign in to sync');
  await tab.click('[data-nav="settings"]');
  await settles(() => text(tab, '#st-account-desc'), 'Sign-in expired: sign in again to sync', 'the account line');
  const state = await baseSnapshot(suite.desktop);
  assert.equal(state.authenticated, true, 'the stored session stays until a new sign-in replaces it');
  assert.equal(state.sessionExpired, true);
  assert.deepEqual(
    state.pendingSpool.map((p) => p.sessionId),
    [RECORDING.sessionId],
  );
  await noScriptErrors(tab);
});

test('a new sign-in through "Sign in" ends the expiry and uploads the recording that waited', async () => {
  assert.ok(app, 'the main page of the first test');
  const tab = app;
  await tab.click('#sidebar-signin');
  await showsElement(tab, '#welcome');
  await signInWithPassword(tab);
  await showsElement(tab, '#welcome', false);
  await showsElement(tab, '#sidebar-signin', false);
  await until(async () => {
    const state = await baseSnapshot(suite.desktop);
    return !state.sessionExpired && state.pendingSpool.length === 0 && state.transcripts.some((t) => t.title === RECORDING.title);
  }, 'the waiting recording to be uploaded', 60000);
  await settles(() => text(tab, '#st-account-desc'), 'Synced with Orvit Web & Mobile', 'the account line');
  await noScriptErrors(tab);
});
