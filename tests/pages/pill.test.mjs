// The pill page, served by the real binary: each kind of the runtime's pill, the level meter, and the exact calls
// its buttons make. Pill states come as "state" events built from the binary's own snapshot.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { edited, openPage, pageSuite, until } from './harness.mjs';
import { PILL_STATES } from './overlay_states.mjs';

const suite = pageSuite();

function withPill(pill) {
  return edited(suite.base, { pillState: { ...suite.base.pillState, visible: true, ...pill } });
}

function openPill(pill) {
  return openPage(suite.context, suite.desktop, 'pill', { snapshot: () => withPill(pill) });
}

const cardText = (view) => view.page.locator('#pill').innerText();
const barHeights = (view) =>
  view.page.evaluate(() => Array.from({ length: 14 }, (_, i) => document.getElementById('pb-' + i).style.height));

test('renders each kind of the pill, and nothing while it is not visible', async () => {
  const view = await openPill({ kind: 'listening' });
  for (const [pill, expected] of PILL_STATES) {
    await view.sendEvent('state', withPill(pill));
    assert.equal((await cardText(view)).trim(), expected, JSON.stringify(pill));
  }
  // Not latched: the cancel button but no "Done".
  await view.sendEvent('state', withPill({ kind: 'listening', latched: false }));
  assert.equal(await view.page.getByRole('button', { name: 'Done' }).count(), 0);
  assert.equal(await view.page.getByRole('button', { name: 'Cancel' }).getAttribute('title'), 'Cancel');
  // A label is text, never markup.
  await view.sendEvent('state', withPill({ kind: 'done', label: '<img src=x onerror="document.title=1">&amp;' }));
  assert.equal(await cardText(view), '<img src=x onerror="document.title=1">&amp;');
  assert.equal(await view.page.locator('#pill img').count(), 0);
  // Unparsable events and events without a snapshot object change nothing.
  await view.sendEvent('state', '{not json');
  await view.sendEvent('state', 'null');
  assert.equal(await cardText(view), '<img src=x onerror="document.title=1">&amp;');
  await view.page.close();
});

// The runtime's own pill texts, with the controls each state draws beside them.
const RUNTIME_PILLS = [
  { kind: 'needs_auth', label: 'Sign in to Orvit to dictate' },
  { kind: 'needs_mic', label: 'Microphone permission needed' },
  { kind: 'listening', label: 'Listening \u00b7 Release or tap Right Alt', latched: false },
  { kind: 'listening', label: 'Listening \u00b7 Click Done', latched: true },
  { kind: 'listening', label: 'Hands-free \u00b7 Tap Right Alt', latched: true },
  { kind: 'listening', label: '', latched: true },
  { kind: 'transcribing', label: 'Transcribing...' },
  { kind: 'done', label: 'Pasted (12.3s)' },
  { kind: 'done', label: 'Copied \u00b7 Ctrl+V to paste' },
];

// Every text of the card: its width and the width its box gives it, and its font size.
const textFits = (view) =>
  view.page.evaluate(() =>
    Array.from(document.querySelectorAll('#pill .ellipsis, #pill button')).map((e) => ({
      text: e.textContent,
      scroll: e.scrollWidth,
      client: e.clientWidth,
      fontPx: parseFloat(getComputedStyle(e).fontSize),
    })),
  );

test('every runtime pill text fits the 356 x 60 panel whole, at 12 px or more', async () => {
  const view = await openPill({ kind: 'listening' });
  await view.page.setViewportSize({ width: 356, height: 60 });
  for (const pill of RUNTIME_PILLS) {
    await view.sendEvent('state', withPill(pill));
    const texts = await textFits(view);
    assert.ok(texts.length > 0, JSON.stringify(pill));
    for (const t of texts) {
      assert.ok(t.scroll <= t.client, `${JSON.stringify(t.text)} is cut: ${t.scroll} px in ${t.client} px`);
      assert.ok(t.fontPx >= 12, `${JSON.stringify(t.text)} at ${t.fontPx} px`);
    }
    const card = await view.page.locator('#pill .card').boundingBox();
    assert.ok(card.x >= 0 && card.x + card.width <= 356 && card.y >= 0 && card.y + card.height <= 60, JSON.stringify(card));
  }
  await view.page.close();
});

test('levels set the bar heights in place and survive a re-render', async () => {
  const view = await openPill({ kind: 'listening' });
  assert.deepEqual(await barHeights(view), Array(14).fill('5px')); // round(4 + 17 x 0.08)
  const marker = await view.page.evaluate(() => (document.getElementById('pb-0').dataset.same = 'yes'));
  const bars24 = [1.7, 0, 0.5, 1, 0.25, 0.1, 0.9, 0.03, 0.6, 0.75, 0.33, 0.01, 0.99, 0.2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1];
  await view.sendEvent('levels', { bars: bars24, mic: 0.5, sys: 0, elapsedSeconds: null });
  const expected = ['21px', '4px', '13px', '21px', '8px', '6px', '19px', '5px', '14px', '17px', '10px', '4px', '21px', '7px'];
  assert.deepEqual(await barHeights(view), expected);
  assert.equal(await view.page.evaluate(() => document.getElementById('pb-0').dataset.same), marker, 'bars are changed, not drawn anew');
  // A shorter list changes its own bars only; an event without a list is ignored.
  await view.sendEvent('levels', { bars: [0, 0, 0, 0, 0] });
  await view.sendEvent('levels', { mic: 1 });
  await view.sendEvent('levels', { bars: 'loud' });
  assert.deepEqual(await barHeights(view), ['4px', '4px', '4px', '4px', '4px', ...expected.slice(5)]);
  // A "state" during capture draws the bars at their last levels, not at the start value.
  await view.sendEvent('state', withPill({ kind: 'listening', label: 'Still listening', latched: true }));
  assert.equal(await view.page.evaluate(() => document.getElementById('pb-0').dataset.same), undefined);
  assert.deepEqual(await barHeights(view), ['4px', '4px', '4px', '4px', '4px', ...expected.slice(5)]);
  await view.page.close();
});

test('each button posts its exact call with the token', async () => {
  const view = await openPill({ kind: 'needs_auth' });
  const expectations = [
    [{ kind: 'needs_auth' }, 'Sign in', '/local-api/pill/open-signin', '{}'],
    [{ kind: 'needs_mic' }, 'Settings', '/local-api/permissions/action', '{"action":"open_mic_settings"}'],
    [{ kind: 'listening', latched: true }, 'Done', '/local-api/dictation/action', '{"action":"commit"}'],
    [{ kind: 'listening', latched: false }, 'Cancel', '/local-api/dictation/action', '{"action":"cancel"}'],
  ];
  for (const [pill, button, path, body] of expectations) {
    view.calls.length = 0;
    await view.sendEvent('state', withPill(pill));
    await view.page.getByRole('button', { name: button, exact: true }).click();
    const call = await until(() => view.calls[0], `the call of ${button}`);
    assert.equal(call.method, 'POST');
    assert.equal(call.path, path);
    assert.equal(call.body, body);
    assert.equal(call.headers['x-orvit-desktop-token'], suite.desktop.token);
    assert.equal(call.headers['content-type'], 'application/json');
  }
  // A failed call shows nothing: the card stays as the last state drew it.
  view.respond = () => ({ abort: true });
  await view.page.getByRole('button', { name: 'Cancel' }).click();
  assert.match(await view.page.locator('#pill').innerText(), /Listening/);
  await view.page.close();
});

test('the binary serves the page with its token and the page follows its event stream', async () => {
  const page = await suite.context.newPage();
  const streams = [];
  page.on('response', (res) => {
    if (new URL(res.url()).pathname === '/local-api/events') streams.push(res);
  });
  await page.goto(suite.desktop.pageUrl('pill'));
  const html = await (await fetch(suite.desktop.pageUrl('pill'))).text();
  assert.ok(html.includes(`const TOKEN = "${suite.desktop.token}";`));
  assert.ok(!html.includes('__ORVIT_UI_TOKEN__'));
  await until(() => streams.length > 0, 'the event stream');
  assert.equal(streams.length, 1);
  assert.equal(streams[0].status(), 200);
  assert.equal(new URL(streams[0].url()).searchParams.get('token'), suite.desktop.token);
  assert.equal(await page.locator('#pill').innerHTML(), '');
  assert.equal((await fetch(`${suite.desktop.base}/pill?token=`)).status, 403);
  await page.close();
});
