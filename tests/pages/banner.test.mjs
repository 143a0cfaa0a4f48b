// The banner page, served by the real binary: its four views, the timer, and how each control acts (busy button
// or hide now). Views come as "state" events built from the binary's own snapshot.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { edited, held, openPage, pageSuite, until } from './harness.mjs';

const suite = pageSuite();

function withView(view) {
  return edited(suite.base, { bannerView: { ...suite.base.bannerView, ...view } });
}

const RECORDING = { mode: 'recording', title: 'Standup', providerName: 'Zoom', appName: 'zoom', elapsedSeconds: 425 };
const HOSTILE = `"&'</script><img src=x onerror=alert(1)>`;

function openBanner(view) {
  return openPage(suite.context, suite.desktop, 'banner', { snapshot: () => withView(view) });
}

const bannerHtml = (view) => view.page.locator('#banner').innerHTML();
const button = (view, name) => view.page.getByRole('button', { name, exact: true });

test('fmt shows minutes and seconds without wrapping into hours', async () => {
  const view = await openBanner({ mode: 'hidden' });
  const shown = await view.page.evaluate(() => [0, 59.5, 425, 3725, 7530, -3, 59.4].map(fmt));
  assert.deepEqual(shown, ['00:00', '01:00', '07:05', '62:05', '125:30', '00:00', '00:59']);
  assert.equal(await bannerHtml(view), '');
  await view.page.close();
});

test('the recording pill: timer from levels, pause state, and hiding', async () => {
  const view = await openBanner(RECORDING);
  assert.equal(await view.page.locator('#b-tm').innerText(), '07:05');
  assert.equal(await view.page.locator('.dot').getAttribute('class'), 'dot live');
  assert.equal(await button(view, 'Pause recording').getAttribute('title'), 'Pause recording');
  assert.equal(await button(view, 'Open live note').getAttribute('title'), 'Open live meeting in Orvit Desktop');
  // "levels" changes the timer's text only.
  await view.page.evaluate(() => (document.getElementById('b-tm').dataset.same = 'yes'));
  await view.sendEvent('levels', { bars: [], mic: 0.2, sys: 0.1, elapsedSeconds: 3725 });
  assert.equal(await view.page.locator('#b-tm').innerText(), '62:05');
  assert.equal(await view.page.evaluate(() => document.getElementById('b-tm').dataset.same), 'yes');
  await view.sendEvent('levels', { bars: [], mic: 0, sys: 0, elapsedSeconds: null });
  assert.equal(await view.page.locator('#b-tm').innerText(), '62:05');
  // Paused: a grey, still dot and the resume icon.
  await view.sendEvent('state', withView({ ...RECORDING, paused: true, elapsedSeconds: 430 }));
  assert.equal(await view.page.locator('.dot').getAttribute('class'), 'dot paused');
  assert.equal(await view.page.locator('.dot').evaluate((d) => getComputedStyle(d).animationName), 'none');
  assert.equal(await view.page.locator('#b-tm').innerText(), '07:10');
  assert.equal(await button(view, 'Resume recording').count(), 1);
  // The close icon empties the banner before its request is answered.
  const answer = held();
  view.respond = () => answer.promise;
  await button(view, 'Hide indicator (manage in Orvit app)').click();
  assert.equal(await bannerHtml(view), '');
  const call = await until(() => view.callsTo('/local/banner/hide')[0], 'the hide call');
  assert.equal(call.body, '{}');
  assert.equal(call.headers['x-orvit-desktop-token'], suite.desktop.token);
  assert.equal(call.headers['content-type'], 'application/json');
  answer.release({ json: { ok: true } });
  // The runtime's next state brings it back when it still shows the panel.
  await view.sendEvent('state', withView(RECORDING));
  assert.equal(await view.page.locator('#b-tm').count(), 1);
  await view.page.close();
});

test('busy buttons stay busy on success and come back after a failure', async () => {
  const view = await openBanner(RECORDING);
  const answers = [{ status: 500, json: { error: 'Audio worker thread stopped' } }, { abort: true }, { json: { ok: true } }];
  view.respond = () => answers.shift();
  const openLive = view.page.locator('.open-live');
  await openLive.click();
  await until(async () => (await openLive.isEnabled()) || undefined, 'the button after a failure status');
  assert.equal(await openLive.innerText(), 'Opening...');
  const pause = view.page.locator('[data-action="pause"]');
  await pause.click();
  await until(async () => (await pause.isEnabled()) || undefined, 'the button after a network error');
  const answered = view.page.waitForResponse((res) => res.url().endsWith('/local-api/meeting/pause'));
  await pause.click();
  await answered;
  await view.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  assert.equal(await pause.isDisabled(), true);
  assert.deepEqual(
    view.calls.map((c) => [c.path, c.body]),
    [
      ['/local/banner/open-live', '{}'],
      ['/local-api/meeting/pause', '{}'],
      ['/local-api/meeting/pause', '{}'],
    ],
  );
  await view.page.close();
});

test('the offer card shows outside names as text and sends them unchanged', async () => {
  const offer = { mode: 'ask', title: 'Call', providerName: HOSTILE, appName: HOSTILE };
  const view = await openBanner(offer);
  assert.equal(await view.page.locator('.top .ellipsis').innerText(), `${HOSTILE} active`);
  assert.equal(await view.page.locator('#banner img').count(), 0);
  assert.equal(await view.page.locator('.panel').innerText(), `${HOSTILE} active\n\u00d7\nRecord live transcript and notes?\nRecord\nNot now\nExclude app`);
  assert.equal(await button(view, 'Dismiss').getAttribute('title'), 'Dismiss');
  const answer = held();
  view.respond = () => answer.promise;
  await button(view, 'Exclude app').click();
  assert.equal(await bannerHtml(view), '');
  const call = await until(() => view.callsTo('/local-api/meeting/ignore-app')[0], 'the exclude call');
  assert.equal(call.body, JSON.stringify({ appName: HOSTILE }));
  assert.equal(JSON.parse(call.body).appName, HOSTILE);
  answer.release({ status: 500, json: {} });

  // Without names: "Call active" and no "Exclude app".
  view.respond = () => ({ json: { ok: true } });
  await view.sendEvent('state', withView({ mode: 'ask', providerName: '', appName: '' }));
  assert.equal(await view.page.locator('.top .ellipsis').innerText(), 'Call active');
  assert.equal(await button(view, 'Exclude app').count(), 0);
  await button(view, 'Record').click();
  assert.equal(await button(view, 'Starting...').isDisabled(), true);
  await view.sendEvent('state', withView({ mode: 'ask' }));
  await button(view, 'Not now').click();
  assert.equal(await bannerHtml(view), '');
  await view.sendEvent('state', withView({ mode: 'ask' }));
  await button(view, 'Dismiss').click();
  await until(() => view.callsTo('/local-api/meeting/snooze').length === 2, 'both snoozes');
  assert.deepEqual(
    view.calls.slice(1).map((c) => [c.path, c.body]),
    [
      ['/local-api/meeting/accept-detected', '{}'],
      ['/local-api/meeting/snooze', '{}'],
      ['/local-api/meeting/snooze', '{}'],
    ],
  );
  await view.page.close();
});

test('the finishing and done cards, and "Open note" sending both calls at once', async () => {
  const view = await openBanner({ mode: 'uploading', title: '', subtitle: 'Uploading meeting audio (42%)' });
  assert.equal(await view.page.locator('.panel').innerText(), 'Orvit\n\u00d7\nUploading meeting audio (42%)');
  assert.equal(await button(view, 'Hide').getAttribute('title'), 'Hide');
  await view.sendEvent('state', withView({ mode: 'done', title: 'Weekly sync', subtitle: 'Ready', transcriptId: null }));
  assert.equal(await button(view, 'Open note').count(), 0);
  await view.sendEvent('state', withView({ mode: 'done', title: 'Weekly sync', subtitle: 'Ready', transcriptId: HOSTILE }));
  const first = held();
  view.respond = (call) => (call.path === '/local-api/open-transcript' ? first.promise : { json: { ok: true } });
  await button(view, 'Open note').click();
  assert.equal(await bannerHtml(view), '');
  await until(() => view.calls.length === 2, 'both calls while the first is held');
  assert.deepEqual(
    view.calls.map((c) => [c.path, c.body]),
    [
      ['/local-api/open-transcript', JSON.stringify({ transcriptId: HOSTILE })],
      ['/local-api/meeting/dismiss-done', '{}'],
    ],
  );
  first.release({ json: { ok: true } });
  await view.sendEvent('state', withView({ mode: 'done', title: 'Weekly sync', subtitle: 'Ready', transcriptId: 't_1' }));
  await button(view, 'Hide').click();
  await until(() => view.callsTo('/local-api/meeting/dismiss-done').length === 2, 'the hide call');
  await view.page.close();
});

test('levels on a card change only the remembered time; unknown modes and bad events change nothing', async () => {
  const view = await openBanner({ mode: 'ask', providerName: 'Teams', appName: 'teams' });
  const before = await bannerHtml(view);
  await view.sendEvent('levels', { bars: [], mic: 0, sys: 0, elapsedSeconds: 99 });
  assert.equal(await bannerHtml(view), before);
  assert.equal(await view.page.evaluate(() => elapsed), 99);
  await view.sendEvent('state', withView({ mode: 'compact-someday' }));
  await view.sendEvent('state', 'not json');
  await view.sendEvent('levels', '{');
  assert.equal(await bannerHtml(view), before);
  await view.page.close();
});
