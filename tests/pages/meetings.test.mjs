// The meetings view of the main page, served by the real binary: the list (day groups, rows, search), the live
// card, the strips for a detected call, the upload and the offline recordings, and the import. The endpoints these
// controls call are answered in the browser; each test checks the requests the page makes.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { edited, held, noticeShown, openApp as openAppOf, pageSuite, recordingMeeting, signedInSnapshot, toastShown, until } from './harness.mjs';

let signedIn;
const suite = pageSuite({
  prepare: ({ base }) => {
    signedIn = signedInSnapshot(base);
  },
});
const openApp = (snapshot, options) => openAppOf(suite, snapshot, options);

const MEETING = recordingMeeting({ remoteTranscriptId: 'tx_live' });
const PENDING = [
  { sessionId: 'mtg_aaaaaaaaaaaa', status: 'pending', lastError: 'Upload chunk 3 failed: timeout' },
  { sessionId: 'mtg_bbbbbbbbbbbb', status: 'pending' },
];

const spaced = (text) => text.replace(/\s/g, ' ');
const rowsText = (view) =>
  view.page.evaluate(() =>
    Array.from(document.querySelectorAll('#m-list .day-group')).map((group) => [
      group.querySelector('.day-label').textContent,
      Array.from(group.querySelectorAll('.meeting-row')).map((row) => [
        row.querySelector('.row-title').textContent,
        row.querySelector('.row-time').textContent,
      ]),
    ]),
  );
const listTitles = (view) => view.page.locator('#m-list .row-title').allInnerTexts();
const button = (view, name) => view.page.getByRole('button', { name, exact: true });

test('rows are grouped by local day around midnight, and the recording meeting is listed once', async () => {
  // 00:30 on 10 March in Berlin (23:30 UTC the day before).
  const transcripts = [
    { id: 'tx_1', title: 'Just after midnight', createdAt: '2025-03-09T23:00:01Z' },
    { id: 'tx_live', title: 'The recording meeting', createdAt: '2025-03-09T23:10:00Z' },
    { id: 'tx_2', title: 'Just before midnight', createdAt: '2025-03-09T22:59:59Z' },
    { id: 'tx_3', title: 'Yesterday at midnight', createdAt: '2025-03-08T23:00:00Z' },
    { id: 'tx_4', title: 'Before yesterday', createdAt: '2025-03-08T22:59:59Z' },
    { id: 'tx_5', title: 'No valid time', createdAt: 'garbage' },
  ];
  const view = await openApp(edited(signedIn, { transcripts, activeMeeting: MEETING }), {
    clock: new Date('2025-03-09T23:29:59Z'),
  });
  const groups = (await rowsText(view)).map(([label, rows]) => [label, rows.map(([t, time]) => [t, spaced(time)])]);
  assert.deepEqual(groups, [
    ['Today', [['Just after midnight', '12:00 AM']]],
    [
      'Yesterday',
      [
        ['Just before midnight', '11:59 PM'],
        ['Yesterday at midnight', '12:00 AM'],
      ],
    ],
    [
      'Earlier',
      [
        ['Before yesterday', 'Mar 8, 2025 \u00b7 11:59 PM'],
        ['No valid time', 'garbage'],
      ],
    ],
  ]);
  // Once the meeting no longer records, its record is listed.
  await view.sendEvent('state', edited(signedIn, { transcripts }));
  assert.ok((await listTitles(view)).includes('The recording meeting'));
  await view.page.close();
});

test('a row shows duration, speakers or source, the workspace badge and a one-line summary, all as text', async () => {
  const hostile = `"&'</script><img src=x onerror=alert(1)>`;
  const at = '2025-03-01T09:00:00Z';
  const transcripts = [
    {
      id: 'a',
      title: hostile,
      createdAt: at,
      duration: 754,
      speakerNames: { A: 'Ana', B: '', C: 'Bo', D: 'Cy', E: 'Di' },
      orgId: 'org_1',
      aiInsights: { tldr: 'Agreed on the plan' },
      textPreview: 'not shown',
    },
    { id: 'b', createdAt: at, duration: 0, sourcePlatform: 'Google Meet', orgId: 'org_unknown', textPreview: 'Preview' },
    { id: 'c', createdAt: at, sourceType: 'desktop_meeting', orgId: 'org_2' },
    { id: 'd', createdAt: at, sourceType: 'upload' },
  ];
  const view = await openApp(edited(signedIn, { transcripts }), { clock: new Date('2025-03-01T12:00:00Z') });
  const rows = await view.page.evaluate(() =>
    Array.from(document.querySelectorAll('.meeting-row')).map((row) => ({
      title: row.querySelector('.row-title').textContent,
      meta: row.querySelector('.row-meta').textContent,
      badge: row.querySelector('.badge')?.textContent ?? null,
      summary: row.querySelector('.row-summary')?.textContent ?? null,
    })),
  );
  assert.deepEqual(rows, [
    { title: hostile, meta: '12:34 \u00b7 Ana, Bo, CyAcme', badge: 'Acme', summary: 'Agreed on the plan' },
    { title: 'Untitled meeting', meta: 'Google Meet', badge: null, summary: 'Preview' },
    { title: 'Untitled meeting', meta: 'Desktoporg_2', badge: 'org_2', summary: null },
    { title: 'Untitled meeting', meta: '', badge: null, summary: null },
  ]);
  assert.equal(await view.page.locator('#m-list img').count(), 0);
  await view.page.close();
});

test('the empty list says why, signed in or out, with or without a query', async () => {
  const view = await openApp(signedIn);
  const empty = async () => [await view.page.locator('#m-list .card-title').innerText(), await view.page.locator('#m-list .card-sub').innerText()];
  assert.deepEqual(await empty(), ['No meetings yet', 'Join a call on Zoom, Google Meet, or Teams, or click New meeting above.']);
  await view.sendEvent('state', edited(suite.base, { pendingSpool: [PENDING[0]] }));
  await view.page.locator('#m-search').fill('zzz');
  assert.deepEqual(await empty(), ['No matching meetings', 'Sign in to sync your meetings across devices.']);
  await view.page.close();
});

test('search filters locally at once; signed in, the server is asked once, 220 ms after typing stops', async () => {
  const transcripts = [
    { id: 'a', title: 'Budget review', createdAt: '2025-03-01T09:00:00Z' },
    { id: 'b', title: 'Standup', textPreview: 'the BUDGET is tight', createdAt: '2025-03-01T08:00:00Z' },
    { id: 'c', title: 'Design', createdAt: '2025-03-01T07:00:00Z' },
  ];
  const signedOut = edited(suite.base, { transcripts, pendingSpool: [PENDING[0]] });
  const view = await openApp(signedOut, { clock: true });
  const search = view.page.locator('#m-search');
  const searches = () => view.callsTo('/local-api/transcripts');

  // Signed out: local only, never the server.
  await search.pressSequentially('budget');
  assert.deepEqual(await listTitles(view), ['Budget review', 'Standup']);
  await view.page.clock.runFor(1000);
  assert.equal(searches().length, 0);
  await search.fill('');

  // Signed in: the list filters at each key; the server gets one request after the pause.
  await view.sendEvent('state', edited(signedIn, { transcripts }));
  view.respond = () => ({ json: [{ id: 'srv', title: 'Found by the server', createdAt: '2025-03-01T06:00:00Z' }] });
  for (const key of ['d', 'e', 's']) {
    await search.press(key);
    await view.page.clock.runFor(200);
  }
  assert.deepEqual(await listTitles(view), ['Design']);
  assert.equal(searches().length, 0);
  await view.page.clock.runFor(19);
  assert.equal(searches().length, 0);
  await view.page.clock.runFor(1);
  await until(() => searches().length === 1, 'the server search');
  assert.equal(searches()[0].url.search, '?q=des');
  await until(async () => (await listTitles(view))[0] === 'Found by the server', 'the server results');

  // A failed search keeps the results; the query is percent-encoded.
  view.respond = () => ({ status: 502, json: { error: 'Failed listing meetings' } });
  await search.fill(' des & co ');
  await view.page.clock.runFor(220);
  await until(() => searches().length === 2, 'the second search');
  assert.equal(searches()[1].url.search, '?q=des%20%26%20co');
  assert.equal(await view.page.locator('#notice').isVisible(), false);

  // Clearing drops the server results at once and asks nothing.
  await search.fill('');
  assert.deepEqual(await listTitles(view), ['Budget review', 'Standup', 'Design']);
  await view.page.clock.runFor(1000);
  assert.equal(searches().length, 2);
  await view.page.close();
});

test('"Discard all" is offered for two or more, armed by one click, disarmed after 5 s', async () => {
  const view = await openApp(edited(signedIn, { pendingSpool: [PENDING[0]] }), { clock: true });
  const discardAll = view.page.locator('#m-discard-all');
  assert.equal(await view.page.locator('#m-offline-count').innerText(), '1 recording saved offline');
  assert.equal(await view.page.locator('#m-offline-error').innerText(), '\u00b7 Upload chunk 3 failed: timeout');
  assert.equal(await discardAll.isVisible(), false);

  const two = edited(signedIn, { pendingSpool: PENDING });
  view.state.current = two;
  await view.sendEvent('state', two);
  assert.equal(await view.page.locator('#m-offline-count').innerText(), '2 recordings saved offline');
  assert.equal(await discardAll.innerText(), 'Discard all (2)');
  await discardAll.click();
  assert.equal(await discardAll.innerText(), 'Confirm discard all (2)?');
  await toastShown(view, 'Click Confirm discard all? again within 5s to permanently delete 2 offline recordings');
  assert.match(await view.page.locator('#toast').getAttribute('class'), /info/);
  await view.sendEvent('state', two);
  assert.equal(await discardAll.innerText(), 'Confirm discard all (2)?', 'a rendering keeps the armed text');
  await view.page.clock.runFor(4999);
  assert.equal(await discardAll.innerText(), 'Confirm discard all (2)?');
  await view.page.clock.runFor(1);
  assert.equal(await discardAll.innerText(), 'Discard all (2)');
  assert.equal(view.calls.length, 0);

  // Two clicks discard; a refusal shows nothing.
  await discardAll.click();
  await view.page.clock.runFor(3000);
  await discardAll.click();
  await toastShown(view, 'Cleared 2 offline recordings');
  const [call] = view.callsTo('/local-api/spool/discard-all');
  assert.equal(call.method, 'POST');
  assert.equal(call.body, '{"confirmed":true}');
  assert.equal(call.headers['content-type'], 'application/json');
  view.respond = () => ({ status: 400, json: { code: 'CONFIRMATION_REQUIRED', error: 'Explicit confirmation is required', ok: false } });
  await discardAll.click();
  await discardAll.click();
  await until(() => view.callsTo('/local-api/spool/discard-all').length === 2, 'the second discard');
  await until(async () => (await discardAll.isEnabled()) || undefined, 'the button back');
  assert.equal(await view.page.locator('#notice').isVisible(), false);
  await view.page.close();
});

test('offline strip: sync and discard act on the first recording; signed out, "Sign in to sync" asks nothing', async () => {
  const odd = [{ sessionId: 'mtg_a/b?c', status: 'pending' }, PENDING[1]];
  const view = await openApp(edited(signedIn, { pendingSpool: odd }));
  await button(view, 'Sync now').click();
  await toastShown(view, 'Sync started');
  view.respond = () => ({ status: 404, json: { error: 'Offline recording not found' } });
  await button(view, 'Discard').click();
  await until(() => view.calls.length === 2, 'the discard');
  assert.deepEqual(
    view.calls.map((c) => [c.method, c.url.pathname]),
    [
      ['POST', '/local-api/spool/mtg_a%2Fb%3Fc/retry'],
      ['DELETE', '/local-api/spool/mtg_a%2Fb%3Fc'],
    ],
  );
  await until(async () => (await button(view, 'Discard').isEnabled()) || undefined, 'the discard button back');
  assert.equal(await view.page.locator('#notice').isVisible(), false);

  // Signed out, the button leaves guest mode; the recordings keep the workspace.
  await view.sendEvent('state', edited(suite.base, { pendingSpool: odd }));
  await view.page.evaluate(() => (guestMode = true));
  await button(view, 'Sign in to sync').click();
  assert.equal(await view.page.evaluate(() => guestMode), false);
  assert.equal(view.calls.length, 2);
  await view.page.close();
});

test('the upload strip: label, percentage and a bar never narrower than 5 %; Cancel', async () => {
  const view = await openApp(edited(signedIn, { pendingSpool: PENDING }));
  const strip = async () => [
    await view.page.locator('#m-upload-label').innerText(),
    await view.page.locator('#m-upload-pct').innerText(),
    await view.page.locator('#m-upload-bar').evaluate((bar) => bar.style.width),
  ];
  for (const [progress, expected] of [
    [{ active: true, label: 'Standup', percent: 0 }, ['Finalizing Standup...', '0%', '5%']],
    [{ active: true, label: '', percent: 42 }, ['Finalizing meeting...', '42%', '42%']],
  ]) {
    await view.sendEvent('state', edited(signedIn, { pendingSpool: PENDING, uploadProgress: progress }));
    assert.deepEqual(await strip(), expected);
    assert.equal(await view.page.locator('#m-offline').isVisible(), false, 'no offline strip during an upload');
  }
  await button(view, 'Cancel').click();
  await toastShown(view, 'Upload cancelled');
  assert.equal(view.calls[0].path, '/local-api/meeting/cancel-upload');
  await view.sendEvent('state', edited(signedIn, { pendingSpool: PENDING }));
  assert.equal(await view.page.locator('#m-upload').isVisible(), false);
  assert.equal(await view.page.locator('#m-offline').isVisible(), true);
  await view.page.close();
});

test('import sends the file and its title as a form, shows the strip at once and opens the new meeting', async () => {
  const view = await openApp(signedIn);
  assert.equal(
    await view.page.locator('#m-import').getAttribute('accept'),
    'audio/*,video/*,.wav,.mp3,.m4a,.mp4,.ogg,.opus,.webm,.mov,.flac',
  );
  const answer = held();
  view.respond = (call) => (call.path === '/local-api/upload-file' ? answer.promise : { json: { id: 'tx_new', title: 'Team sync.final', segments: [] } });
  const file = { name: 'Team sync.final.m4a', mimeType: 'audio/mp4', buffer: Buffer.from('not really audio') };
  await view.page.locator('#m-import').setInputFiles(file);
  await until(() => view.calls.length === 1, 'the import request');
  const importButton = view.page.locator('#m-import-btn');
  assert.equal(await importButton.isDisabled(), true);
  assert.equal(await importButton.innerText(), 'Importing...');
  assert.equal(await view.page.locator('#m-upload-label').innerText(), 'Importing Team sync.final.m4a...');
  assert.equal(await view.page.locator('#m-upload-pct').innerText(), '5%');
  assert.equal(await view.page.locator('#m-upload-bar').evaluate((bar) => bar.style.width), '8%');
  assert.equal(await view.page.locator('#notice-text').innerText(), 'Importing and transcribing Team sync.final.m4a...');
  const call = view.calls[0];
  assert.equal(call.method, 'POST');
  assert.equal(call.headers['x-orvit-desktop-token'], suite.desktop.token);
  assert.match(call.headers['content-type'], /^multipart\/form-data; boundary=/);
  const body = call.bodyBuffer.toString('latin1');
  assert.match(body, /name="audio"; filename="Team sync.final.m4a"\r\nContent-Type: audio\/mp4\r\n\r\nnot really audio\r\n/);
  assert.match(body, /name="title"\r\n\r\nTeam sync.final\r\n/);

  answer.release({ json: { ok: true, title: 'Team sync.final', transcriptId: 'tx_new' } });
  await toastShown(view, 'Imported Team sync.final.m4a');
  await until(() => view.callsTo('/local-api/transcripts/tx_new').length === 1, 'the new meeting opening');
  assert.equal(await importButton.innerText(), 'Import file');
  assert.equal(await importButton.isEnabled(), true);
  assert.equal(await view.page.locator('#m-import').evaluate((input) => input.value), '', 'the picker is cleared');

  // Failures: the answer's error, else "Import failed"; the same file can be chosen again.
  for (const [reply, shown] of [
    [{ status: 502, json: { error: 'Recording file is empty' } }, 'Recording file is empty'],
    [{ status: 500, text: 'oops' }, 'Import failed'],
  ]) {
    view.respond = () => reply;
    await view.page.locator('#m-import').setInputFiles(file);
    await noticeShown(view, shown);
  }
  await view.page.close();
});

test('live card, "New meeting", pause and finish', async () => {
  const view = await openApp(signedIn);
  assert.equal(await view.page.locator('#m-live').isVisible(), false);
  view.respond = (call) => {
    if (call.path === '/local-api/meeting/start') view.state.current = edited(signedIn, { activeMeeting: MEETING });
    return { json: { ok: true, sessionId: MEETING.sessionId } };
  };
  await button(view, 'New meeting').click();
  await toastShown(view, 'Recording started');
  const [start] = view.callsTo('/local-api/meeting/start');
  assert.equal(start.body, '{}');
  assert.equal(start.headers['content-type'], 'application/json');
  assert.equal(await view.page.evaluate(() => currentView === 'detail' && viewingLive), true);

  await view.page.getByRole('button', { name: 'All meetings' }).click();
  assert.equal(await view.page.locator('#m-live-title').innerText(), 'Live now \u00b7 Standup \u00b7 02:05');
  assert.equal(await view.page.locator('#m-live-sub').innerText(), 'Capturing microphone and call audio');
  // Without a microphone the card says what it really records.
  await view.sendEvent('state', edited(view.state.current, { noMicWarning: true }));
  assert.equal(await view.page.locator('#m-live-sub').innerText(), 'Capturing call audio only');
  await view.sendEvent('state', view.state.current);
  assert.equal(await view.page.locator('#m-live-sub').innerText(), 'Capturing microphone and call audio');
  await view.sendEvent('levels', { bars: [], mic: 0.1, sys: 0, elapsedSeconds: 3725 });
  assert.equal(await view.page.locator('#m-live-title').innerText(), 'Live now \u00b7 Standup \u00b7 62:05');

  // "New meeting" while one records only opens it.
  await button(view, 'New meeting').click();
  assert.equal(await view.page.evaluate(() => currentView === 'detail' && viewingLive), true);
  assert.equal(view.callsTo('/local-api/meeting/start').length, 1);
  await view.page.getByRole('button', { name: 'All meetings' }).click();

  // Pause: the button reads what the new state says once the action is done.
  const paused = { ...MEETING, paused: true, title: '' };
  view.respond = (call) => {
    if (call.path === '/local-api/meeting/pause') view.state.current = edited(signedIn, { activeMeeting: paused });
    return { json: { ok: true } };
  };
  await view.page.locator('#m-live-pause').click();
  await toastShown(view, 'Recording paused');
  assert.equal(await view.page.locator('#m-live-pause').innerText(), 'Resume');
  assert.equal(await view.page.locator('#m-live-title').innerText(), 'Paused \u00b7 Meeting \u00b7 02:05');
  assert.equal(await view.page.locator('#m-live-sub').innerText(), 'Paused');

  // Finish from the live workspace: back to the meetings view.
  await view.page.locator('#m-live-open').click();
  view.respond = (call) => {
    if (call.path === '/local-api/meeting/stop') view.state.current = signedIn;
    return { json: { ok: true } };
  };
  await view.page.locator('#d-finish').click();
  await toastShown(view, 'Finalizing meeting...');
  assert.equal(await view.page.evaluate(() => currentView === 'meetings' && !viewingLive), true);
  assert.equal(await view.page.locator('#m-live').isVisible(), false);
  await view.page.close();
});

test('a detected call: "Record" accepts it and opens the live meeting, "Dismiss" snoozes it', async () => {
  const detected = edited(signedIn, { detectedCall: { providerName: 'Microsoft Teams', appName: 'teams' } });
  const view = await openApp(detected);
  assert.equal(await view.page.locator('#m-detected').innerText(), 'Microsoft Teams active\nRecord this conversation?\nRecord\nDismiss');
  await button(view, 'Dismiss').click();
  await until(() => view.callsTo('/local-api/meeting/snooze').length === 1, 'the snooze');
  view.respond = (call) => {
    if (call.path === '/local-api/meeting/accept-detected') view.state.current = edited(signedIn, { activeMeeting: MEETING });
    return { json: { ok: true } };
  };
  await button(view, 'Record').click();
  await until(() => view.page.evaluate(() => currentView === 'detail' && viewingLive), 'the live meeting');
  // Hidden while a meeting records.
  assert.equal(await view.page.locator('#m-detected').count(), 1);
  await view.sendEvent('state', edited(detected, { activeMeeting: MEETING }));
  assert.equal(await view.page.locator('#m-detected').isHidden(), true);
  await view.page.close();
});

// [captureState, noMicWarning, the live card's subtitle, the live workspace's subtitle]
const CAPTURE_TEXTS = [
  ['mic_and_call', false, 'Capturing microphone and call audio', 'Capturing mic & call audio'],
  ['mic_only', false, 'Capturing microphone only', 'Capturing mic only'],
  ['call_only', true, 'Capturing call audio only', 'Capturing call audio only'],
  ['interrupted', true, 'Recording interrupted', 'Recording interrupted'],
];

test('the live card and the live workspace say what the recording captures', async () => {
  const view = await openApp(edited(signedIn, { activeMeeting: MEETING }));
  for (const [captureState, noMicWarning, card, workspace] of CAPTURE_TEXTS) {
    await view.sendEvent('state', edited(signedIn, { activeMeeting: MEETING, captureState, noMicWarning }));
    await view.page.evaluate(() => navigate('meetings'));
    assert.equal(await view.page.locator('#m-live-sub').innerText(), card, captureState);
    await view.page.locator('#m-live-open').click();
    assert.equal(await view.page.locator('#d-live-sub').innerText(), workspace, captureState);
  }
  await view.page.close();
});

test('the live workspace follows a stop made elsewhere, and "Discard" says "discarded" only when it was', async () => {
  const view = await openApp(edited(signedIn, { activeMeeting: MEETING }));
  const live = () => view.page.evaluate(() => [currentView, viewingLive]);
  // Stopped from the tray (or by an automatic stop, or a failed finalize): one state event ends the live view.
  await view.page.locator('#m-live-open').click();
  assert.deepEqual(await live(), ['detail', true]);
  await view.sendEvent('state', edited(signedIn, { pendingSpool: [{ sessionId: MEETING.sessionId, status: 'pending' }] }));
  assert.deepEqual(await live(), ['meetings', false]);
  assert.equal(await view.page.locator('#d-live-bar').isVisible(), false);

  // "Discard" of a meeting that had stopped before the request arrived: nothing was discarded, nothing says so.
  for (const discarded of [false, true]) {
    view.state.current = edited(signedIn, { activeMeeting: MEETING });
    await view.sendEvent('state', view.state.current);
    await view.page.locator('#m-live-open').click();
    view.respond = (call) => {
      if (call.path === '/local-api/meeting/cancel') view.state.current = signedIn;
      return { json: { ok: true, discarded } };
    };
    const before = view.callsTo('/local-api/meeting/cancel').length;
    await view.page.locator('#d-delete').click();
    await until(() => view.callsTo('/local-api/meeting/cancel').length === before + 1, 'the cancel');
    await until(async () => JSON.stringify(await live()) === '["meetings",false]' || undefined, 'the meetings view');
    if (discarded) await toastShown(view, 'Live recording discarded');
    else assert.equal(await view.page.locator('#toast').isVisible(), false, 'no toast when nothing was discarded');
  }
  await view.page.close();
});
