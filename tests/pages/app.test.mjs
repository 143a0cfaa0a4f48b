// The main page's frame, served by the real binary: screen choice, sign-in flows, sidebar, notices, navigation,
// the shared request and feedback functions, and the event stream's reconnection. The binary runs against the fake
// cloud; snapshots are its own, edited per case.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { edited, held, noticeShown, openApp as openAppOf, pageSuite, pauseClock, recordingMeeting, signedInSnapshot, until } from './harness.mjs';

// The starting snapshot once signed in, with two workspaces.
let signedIn;
const suite = pageSuite({
  withCloud: true,
  prepare: ({ base }) => {
    signedIn = signedInSnapshot(base);
  },
});

const MEETING = recordingMeeting({ sessionId: 'mtg_1' });

const openApp = (snapshot, options) => openAppOf(suite, snapshot, options);

const visible = (view, selector) => view.page.locator(selector).isVisible();
const text = (view, selector) => view.page.locator(selector).innerText();
const shownViews = (view) =>
  view.page.evaluate(() => Array.from(document.querySelectorAll('#canvas > .view')).filter((v) => !v.hidden).map((v) => v.dataset.view));

test('the binary serves the page with its token and version and the page follows its stream', async () => {
  const page = await suite.context.newPage();
  const seen = [];
  page.on('request', (req) => seen.push(req));
  const streams = [];
  page.on('response', (res) => new URL(res.url()).pathname === '/local-api/events' && streams.push(res));
  await page.goto(suite.desktop.pageUrl('app'));
  await until(() => streams.length > 0, 'the event stream');
  assert.equal(streams[0].status(), 200);
  assert.equal(new URL(streams[0].url()).searchParams.get('token'), suite.desktop.token);
  const stateRequest = seen.find((r) => new URL(r.url()).pathname === '/local-api/state');
  assert.equal((await stateRequest.allHeaders())['x-orvit-desktop-token'], suite.desktop.token);
  assert.equal(await page.title(), 'Orvit Desktop');
  assert.equal(await page.locator('.version').textContent(), 'Orvit Desktop v1.4.10');
  assert.equal(await page.evaluate(() => UI_TOKEN), suite.desktop.token);
  await page.close();
});

test('chooses the welcome screen or the workspace', async () => {
  const view = await openApp(suite.base);
  const cases = [
    ['signed out', suite.base, true],
    ['signed in', signedIn, false],
    ['signed out, recording', edited(suite.base, { activeMeeting: MEETING }), false],
    ['signed out, one offline recording', edited(suite.base, { pendingSpool: [{ id: 'mtg_0', status: 'pending' }] }), false],
  ];
  for (const [what, snapshot, welcome] of cases) {
    await view.sendEvent('state', snapshot);
    assert.equal(await visible(view, '#welcome'), welcome, what);
    assert.equal(await visible(view, '#shell'), !welcome, what);
  }
  // Local work keeps the workspace, with the sidebar's "Sign in".
  assert.equal(await visible(view, '#sidebar-signin'), true);
  // Guest mode: the workspace at the settings view, until the sidebar's "Sign in".
  await view.sendEvent('state', suite.base);
  await view.page.getByRole('button', { name: 'Open local workspace & permissions' }).click();
  assert.equal(await visible(view, '#shell'), true);
  assert.deepEqual(await shownViews(view), ['settings']);
  assert.equal(await text(view, '#user-line'), 'Offline mode');
  await view.sendEvent('state', suite.base);
  assert.equal(await visible(view, '#shell'), true, 'guest mode outlives a new state');
  await view.page.locator('#sidebar-signin').click();
  assert.equal(await visible(view, '#welcome'), true);
  await view.page.close();
});

test('the e-mail code flow signs in and the workspace replaces the welcome screen', async () => {
  const view = await openApp(suite.base);
  const drawerToggle = view.page.locator('#w-drawer-toggle');
  assert.equal(await text(view, '#w-drawer-mark'), '+');
  await drawerToggle.click();
  assert.equal(await text(view, '#w-drawer-mark'), '-');
  assert.equal(await visible(view, '[data-pane="email"]'), true);
  const send = view.page.getByRole('button', { name: 'Send' });
  await send.click();
  assert.equal(await text(view, '#w-notice'), 'Enter your email address.');
  assert.match(await view.page.locator('#w-notice').getAttribute('class'), /err/);
  assert.equal(view.calls.length, 0);

  const answer = held();
  view.respond = () => answer.promise;
  await view.page.locator('#w-email').fill('  ana@example.com ');
  await view.page.locator('#w-email').press('Enter');
  await until(() => view.calls.length === 1, 'the e-mail start');
  assert.equal(await send.innerText(), 'Sending...');
  assert.equal(await send.isDisabled(), true);
  answer.release({ json: { ok: true, sent: true } });
  await until(() => visible(view, '#w-code-form'), 'the code row');
  assert.equal(await text(view, '#w-notice'), 'Sent a 6-digit code to ana@example.com.');
  assert.equal(await send.innerText(), 'Send');
  assert.deepEqual(view.calls[0].body, '{"email":"ana@example.com"}');
  assert.equal(view.calls[0].headers['x-orvit-desktop-token'], suite.desktop.token);

  view.respond = () => ({ json: { ok: true } });
  await view.page.getByRole('button', { name: 'Verify' }).click();
  assert.equal(await text(view, '#w-notice'), 'Enter the 6-digit code.');
  view.state.current = edited(signedIn, { statusBanner: { message: 'Connected to Orvit', isError: false } });
  await view.page.locator('#w-code').fill('123456');
  await view.page.getByRole('button', { name: 'Verify' }).click();
  await until(() => visible(view, '#shell'), 'the workspace');
  assert.equal(await visible(view, '#welcome'), false);
  assert.equal(view.calls[1].path, '/local-api/auth/email-verify');
  assert.equal(view.calls[1].body, '{"email":"ana@example.com","code":"123456"}');
  assert.equal(await text(view, '#user-line'), 'Test User');
  assert.equal(await text(view, '.version'), 'Orvit Desktop v1.4.10');
  assert.equal(await text(view, '#notice-text'), 'Connected to Orvit');
  await view.page.close();
});

test('password, pair code, API key and browser sign-in send their bodies and show their notices', async () => {
  const view = await openApp(edited(suite.base, { emailMagicCodeAvailable: false }));
  await view.page.locator('#w-drawer-toggle').click();
  // Without e-mail codes the tab is hidden and the password pane comes first.
  assert.equal(await visible(view, '[data-tab="email"]'), false);
  assert.equal(await visible(view, '[data-pane="password"]'), true);
  const signIn = view.page.getByRole('button', { name: 'Sign in', exact: true });
  await view.page.locator('#w-pw-email').fill('ana@example.com');
  await signIn.click();
  assert.equal(await text(view, '#w-notice'), 'Enter both email and password.');
  view.respond = () => ({ status: 401, json: { error: 'Invalid email or password' } });
  await view.page.locator('#w-pw').fill('  spaced secret ');
  await signIn.click();
  await until(async () => (await text(view, '#w-notice')) === 'Invalid email or password', 'the refusal');
  assert.equal(await text(view, '#notice-text'), 'Invalid email or password');
  view.respond = () => ({ json: { ok: true } });
  await view.page.getByRole('button', { name: 'Create account' }).click();
  await until(() => view.calls.length === 2, 'the registration');

  await view.page.locator('[data-tab="pair"]').click();
  await view.page.getByRole('button', { name: 'Link' }).click();
  assert.equal(await text(view, '#w-notice'), 'Enter your 6-character pair code.');
  await view.page.locator('#w-pair').fill(' ORV-123456 ');
  await view.page.getByRole('button', { name: 'Link' }).click();
  await view.page.getByRole('button', { name: 'Save' }).click();
  assert.equal(await text(view, '#w-notice'), 'Paste your Orvit API key.');
  await view.page.locator('#w-apikey').fill('orv_key');
  await view.page.locator('#w-apikey').press('Enter');
  await until(() => view.calls.length === 4, 'pair and key');

  const opening = held();
  view.respond = () => opening.promise;
  const browserButton = view.page.locator('#w-browser');
  await browserButton.click();
  await until(async () => (await browserButton.innerText()) === 'Opening browser...', 'the busy text');
  opening.release({ json: { ok: true, url: 'x' } });
  await until(async () => (await text(view, '#w-notice')).startsWith('Opened'), 'the browser notice');
  assert.equal(await text(view, '#w-notice'), 'Opened your browser to sign in. Orvit Desktop will connect automatically.');
  assert.doesNotMatch(await view.page.locator('#w-notice').getAttribute('class'), /err/);
  view.respond = () => ({ json: { ok: true, url: 'x' } });
  await view.page.getByRole('button', { name: 'Sign in with Google directly' }).click();
  await until(() => view.calls.length === 6, 'the Google start');
  assert.deepEqual(
    view.calls.map((c) => [c.path, c.body]),
    [
      ['/local-api/auth/password', '{"email":"ana@example.com","password":"  spaced secret ","register":false}'],
      ['/local-api/auth/password', '{"email":"ana@example.com","password":"  spaced secret ","register":true}'],
      ['/local-api/auth/pair', '{"code":"ORV-123456"}'],
      ['/local-api/auth/apikey', '{"apiKey":"orv_key"}'],
      ['/local-api/auth/browser-start', null],
      ['/local-api/auth/google-start', null],
    ],
  );
  await view.page.close();
});

test('api reports the answer\'s error, else its message, else the status', async () => {
  const view = await openApp(signedIn);
  const answers = [
    [{ status: 400, json: { error: 'Bad thing', message: 'ignored' } }, 'Bad thing'],
    [{ status: 502, json: { error: '', message: 'Upstream said no' } }, 'Upstream said no'],
    [{ status: 404, json: {} }, 'HTTP 404'],
    [{ status: 500, text: '<html>oops' }, 'HTTP 500'],
    [{ status: 200, text: 'not json' }, '{}'],
    [{ status: 200, json: { ok: true } }, '{"ok":true}'],
  ];
  for (const [answer, expected] of answers) {
    view.respond = () => answer;
    const got = await view.page.evaluate(() =>
      api('/local-api/config', { method: 'POST', json: { hotkey: 'chord_space' } }).then(
        (data) => JSON.stringify(data),
        (err) => err.message,
      ),
    );
    assert.equal(got, expected, JSON.stringify(answer));
  }
  const call = view.calls[0];
  assert.equal(call.headers['content-type'], 'application/json');
  assert.equal(call.body, '{"hotkey":"chord_space"}');
  await view.page.close();
});

test('a state answer that a streamed state overtook is asked for again, never drawn over the newer state', async () => {
  const view = await openApp(suite.base);
  // Each answer is the state as the runtime had it when asked; the first one is held.
  const stale = held();
  const answers = [];
  await view.page.route(`${suite.desktop.base}/local-api/state`, async (route) => {
    const answer = view.state.current;
    answers.push(answer);
    if (answers.length === 1) await stale.promise;
    return route.fulfill({ json: answer });
  });
  await view.page.evaluate(() => {
    window.__loading = loadState();
  });
  await until(() => answers.length === 1, 'the state request');
  // Signing in lands while it is out: the stream brings the newer state first.
  view.state.current = signedIn;
  await view.sendEvent('state', signedIn);
  assert.equal(await visible(view, '#shell'), true);
  stale.release();
  await view.page.evaluate(() => window.__loading);
  assert.equal(await visible(view, '#shell'), true, 'the older answer is not drawn');
  assert.equal(await text(view, '#user-line'), 'Test User');
  assert.equal(answers.length, 2, 'the state is asked for again');
  await view.page.close();
});

test('a toast replaces the one shown and lasts its own time', async () => {
  const view = await openApp(signedIn, { clock: true });
  const toast = view.page.locator('#toast');
  await view.page.evaluate(() => flashToast('First', 'info', 5000));
  await view.page.clock.runFor(1000);
  await view.page.evaluate(() => flashToast('Saved \u2014 all good', 'err'));
  await view.page.clock.runFor(1899);
  assert.equal(await toast.isVisible(), true);
  assert.equal(await toast.innerText(), 'Saved - all good');
  assert.equal(await toast.getAttribute('class'), 'toast err');
  await view.page.clock.runFor(1);
  assert.equal(await toast.isVisible(), false);
  await view.page.close();
});

test('a runtime notice returns after every state until it is dismissed', async () => {
  const failing = edited(signedIn, { statusBanner: { message: 'Upload failed \u2014 will retry', isError: true } });
  const view = await openApp(failing);
  assert.equal(await text(view, '#notice-text'), 'Upload failed - will retry');
  assert.match(await view.page.locator('#notice').getAttribute('class'), /err/);
  await view.page.evaluate(() => showNotice('Something else', false));
  assert.equal(await text(view, '#notice-text'), 'Something else');
  await view.sendEvent('state', failing);
  assert.equal(await text(view, '#notice-text'), 'Upload failed - will retry');
  await view.page.getByRole('button', { name: 'Dismiss' }).click();
  assert.equal(await visible(view, '#notice'), false);
  const call = await until(() => view.callsTo('/local-api/dismiss-banner-msg')[0], 'the dismissal');
  assert.equal(call.method, 'POST');
  await view.sendEvent('state', signedIn);
  assert.equal(await visible(view, '#notice'), false);
  await view.page.close();
});

test('microphone warnings show once per meeting', async () => {
  const view = await openApp(signedIn);
  const noMic = edited(signedIn, { activeMeeting: MEETING, noMicWarning: true });
  await view.sendEvent('state', noMic);
  assert.equal(await text(view, '#notice-text'), 'No microphone detected - recording shared system/call audio only.');
  assert.doesNotMatch(await view.page.locator('#notice').getAttribute('class'), /err/);
  await view.page.getByRole('button', { name: 'Dismiss' }).click();
  await view.sendEvent('state', noMic);
  assert.equal(await visible(view, '#notice'), false);
  const silent = edited(signedIn, { activeMeeting: MEETING, micSilenceWarning: true, activeMicName: '' });
  await view.sendEvent('state', silent);
  assert.equal(
    await text(view, '#notice-text'),
    'Zero signal on selected microphone (Mic) - check if muted or switch microphone in Settings.',
  );
  await view.page.getByRole('button', { name: 'Dismiss' }).click();
  await view.sendEvent('state', silent);
  assert.equal(await visible(view, '#notice'), false);
  // The next meeting warns again.
  await view.sendEvent('state', signedIn);
  await view.sendEvent('state', noMic);
  assert.equal(await visible(view, '#notice'), true);
  await view.page.close();
});

test('navigation, its aliases and the sidebar', async () => {
  const view = await openApp(edited(signedIn, { permissions: { ...suite.base.permissions, microphone: 'denied' } }));
  assert.deepEqual(await shownViews(view), ['meetings']);
  const steps = [
    [() => view.sendEvent('navigate', { page: 'how' }), 'settings'],
    [() => view.sendEvent('navigate', { page: 'home' }), 'meetings'],
    [() => view.page.getByRole('button', { name: 'Dictation' }).click(), 'dictation'],
    [() => view.sendEvent('navigate', { page: 'library' }), 'meetings'],
    [() => view.page.getByRole('button', { name: 'Settings' }).click(), 'settings'],
  ];
  for (const [step, expected] of steps) {
    await step();
    assert.deepEqual(await shownViews(view), [expected]);
    assert.equal(await view.page.locator('.nav-item[aria-current="page"]').getAttribute('data-nav'), expected);
  }
  assert.equal(await visible(view, '#nav-perm-dot'), true);
  assert.equal(await visible(view, '#nav-rec-dot'), false);
  assert.equal(await text(view, '#hotkey-hint'), 'Press Right Alt to dictate');
  // A recording meeting: the red dot and the live pill, whose timer follows "levels".
  await view.sendEvent('state', edited(signedIn, { activeMeeting: MEETING }));
  assert.equal(await visible(view, '#nav-rec-dot'), true);
  assert.equal(await text(view, '#live-pill-tm'), '02:05');
  await view.sendEvent('levels', { bars: [], mic: 0.1, sys: 0, elapsedSeconds: 3725 });
  assert.equal(await text(view, '#live-pill-tm'), '62:05');
  await view.page.locator('#live-pill').click();
  assert.deepEqual(await shownViews(view), ['detail']);
  assert.equal(await view.page.locator('.nav-item[aria-current="page"]').getAttribute('data-nav'), 'meetings');
  assert.equal(await view.page.evaluate(() => viewingLive && currentTx.id), 'mtg_1');
  await view.page.close();
});

test('the user line falls back from the user to the settings', async () => {
  const view = await openApp(signedIn);
  const cases = [
    [{ user: { name: 'Ana', email: 'ana@example.com' } }, 'Ana'],
    [{ user: { email: 'ana@example.com' } }, 'ana@example.com'],
    [{ user: null, config: { ...suite.base.config, userName: 'Config Name', userEmail: 'c@example.com' } }, 'Config Name'],
    [{ user: null, config: { ...suite.base.config, userEmail: 'c@example.com' } }, 'c@example.com'],
    [{ user: null }, 'Signed in'],
  ];
  for (const [changes, expected] of cases) {
    await view.sendEvent('state', edited(signedIn, { config: suite.base.config, ...changes }));
    assert.equal(await text(view, '#user-line'), expected);
  }
  await view.page.close();
});

test('the workspace selector switches with the organization id, or null for Personal', async () => {
  const view = await openApp(signedIn);
  const select = view.page.locator('#ws-select');
  assert.deepEqual(await select.locator('option').allInnerTexts(), ['Personal', 'Acme', 'org_2']);
  assert.equal(await select.inputValue(), 'org_1');
  const answer = held();
  view.respond = () => answer.promise;
  await select.selectOption('');
  await until(() => view.calls.length === 1, 'the switch');
  assert.equal(await select.isDisabled(), true);
  answer.release({ json: { ok: true } });
  await until(async () => (await view.page.locator('#toast').isVisible()) || undefined, 'the toast');
  assert.equal(await text(view, '#toast'), 'Switched workspace');
  assert.equal(await select.isDisabled(), false);
  view.respond = () => ({ status: 502, json: { error: 'Workspace unavailable' } });
  await select.selectOption('org_2');
  await until(async () => (await text(view, '#notice-text')) === 'Workspace unavailable', 'the error notice');
  assert.deepEqual(
    view.calls.map((c) => c.body),
    ['{"orgId":null}', '{"orgId":"org_2"}'],
  );
  await view.page.close();
});

test('a broken event stream is opened again every 1500 ms', async () => {
  let opened = 0;
  const page = await suite.context.newPage();
  await pauseClock(page);
  await page.route(`${suite.desktop.base}/local-api/events*`, (route) => {
    opened += 1;
    return route.abort('connectionreset');
  });
  await page.goto(suite.desktop.pageUrl('app'));
  await until(() => opened === 1, 'the first stream');
  for (const expected of [2, 3]) {
    // The page takes the broken stream's error some time after the abort was routed (later still on a busy
    // machine), so the paused clock goes on in small steps from 1499 ms on: never sooner than 1500 ms after the
    // abort, and well before twice that.
    await page.clock.runFor(1499);
    await page.evaluate(() => document.readyState); // one round trip: a stream opened by now would be routed
    assert.equal(opened, expected - 1);
    let waited = 1499;
    await until(async () => {
      if (opened === expected) return true;
      assert.ok(waited < 3000, `stream ${expected} not opened again within 3000 ms`);
      await page.clock.runFor(10);
      waited += 10;
      await page.evaluate(() => document.readyState);
      return opened === expected;
    }, `stream ${expected}`);
  }
  await page.close();
});

test('the zero-signal notice goes when the microphone delivers again; another notice stays', async () => {
  const view = await openApp(signedIn);
  const silent = edited(signedIn, { activeMeeting: MEETING, micSilenceWarning: true, activeMicName: 'USB Mic' });
  await view.sendEvent('state', silent);
  assert.equal(
    await text(view, '#notice-text'),
    'Zero signal on selected microphone (USB Mic) - check if muted or switch microphone in Settings.',
  );
  await view.sendEvent('state', edited(silent, { micSilenceWarning: false }));
  assert.equal(await visible(view, '#notice'), false);
  // A later silence warns again; a notice that replaced the warning is not taken back with it.
  await view.sendEvent('state', silent);
  assert.equal(await visible(view, '#notice'), true);
  await view.page.evaluate(() => showNotice('Sync started', false));
  await view.sendEvent('state', edited(silent, { micSilenceWarning: false }));
  assert.equal(await text(view, '#notice-text'), 'Sync started');
  await view.page.close();
});

// Whether `selector` lies inside the part of the canvas on screen.
const inCanvasView = (view, selector) =>
  view.page.evaluate((s) => {
    const box = document.querySelector(s).getBoundingClientRect();
    const canvas = document.getElementById('canvas').getBoundingClientRect();
    return box.height > 0 && box.top >= canvas.top && box.bottom <= canvas.bottom;
  }, selector);

test('"How Orvit Works & Permissions" opens the permissions; an error shows in view of its control', async () => {
  const view = await openApp(signedIn);
  await view.page.setViewportSize({ width: 1000, height: 560 });
  await view.sendEvent('navigate', { page: 'how' });
  assert.deepEqual(await shownViews(view), ['settings']);
  assert.equal(await inCanvasView(view, '#st-h-perm'), true, 'the permissions heading in view');
  assert.ok(await view.page.evaluate(() => document.getElementById('canvas').scrollTop > 0));

  // A control far down the scrolled view fails: its error shows where the user is looking.
  await view.page.locator('#st-signout').scrollIntoViewIfNeeded();
  view.respond = () => ({ status: 500, json: { error: 'Could not open Settings' } });
  await view.page.evaluate(() => permAction(document.getElementById('st-signout'), 'open_mic_settings'));
  await noticeShown(view, 'Could not open Settings');
  assert.equal(await inCanvasView(view, '#notice'), true, 'the notice in view');
  assert.equal(await inCanvasView(view, '#st-signout'), true, 'the control still in view');
  await view.page.close();
});
