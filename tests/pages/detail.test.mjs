// The meeting detail view of the main page, served by the real binary: opening a meeting (and the race between two
// openings), the workspace audio policy, the audio player's source, export, upgrade, access, share and delete.
// The transcript endpoints are answered in the browser; each test checks what the page sends and shows.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  audioAnswer,
  edited,
  held,
  noticeShown,
  openApp as openAppOf,
  openRecord,
  pageSuite,
  signedInSnapshot,
  silentWav,
  toastShown,
  until,
} from './harness.mjs';

let signedIn;
const suite = pageSuite({
  prepare: ({ base }) => {
    signedIn = signedInSnapshot(base, {
      orgs: [
        { id: 'org_1', name: 'Acme', settings: {} },
        { id: 'org_z', name: 'Vault', settings: { zeroAudioPersist: true } },
      ],
    });
  },
});
const openApp = (snapshot, options) => openAppOf(suite, snapshot, options);
const personal = () => edited(signedIn, { config: { ...signedIn.config, activeOrgId: null } });

const RECORD = {
  id: 'tx_1',
  title: 'Design review',
  createdAt: '2025-03-01T09:00:00Z',
  duration: 754,
  mode: 'flagship',
  sourcePlatform: 'Zoom',
  audioFile: 'meeting.m4a',
  segments: [
    { speaker: 'A', start: 1, text: 'Good morning' },
    { speaker: 'B', start: 5.4, text: 'Hi' },
  ],
  speakerNames: { A: 'Ana' },
};

const inDetail = (view) => view.page.evaluate(() => currentView === 'detail');
const shownId = (view) => view.page.evaluate(() => currentTx && currentTx.id);
const turns = (view) => view.page.locator('#d-turns .turn-text').allInnerTexts();

test('opening from the list shows the cached title at once; a second opening wins over the first answer', async () => {
  const transcripts = [
    { id: 'tx_a', title: 'Alpha', createdAt: '2025-03-01T09:00:00Z' },
    { id: 'tx_b', title: 'Beta', createdAt: '2025-03-01T08:00:00Z' },
  ];
  const answers = { '/local-api/transcripts/tx_a': held(), '/local-api/transcripts/tx_b': held() };
  const view = await openApp(edited(personal(), { transcripts }));
  view.respond = (call) => answers[call.path]?.promise ?? { json: { ok: true } };
  const title = view.page.locator('#d-title');

  await view.page.locator('.meeting-row', { hasText: 'Alpha' }).click();
  assert.equal(await inDetail(view), true);
  assert.equal(await title.inputValue(), 'Alpha');
  assert.equal(await view.page.locator('#d-turns').innerText(), 'Loading transcript & audio...\nFetching speaker turns from Orvit Cloud.');
  await view.page.getByRole('button', { name: 'All meetings' }).click();
  await view.page.locator('.meeting-row', { hasText: 'Beta' }).click();
  assert.equal(await title.inputValue(), 'Beta');
  // Back in the list meanwhile, the row being opened says so.
  await view.page.getByRole('button', { name: 'All meetings' }).click();
  assert.equal(await view.page.locator('.meeting-row.opening .row-time').innerText(), 'Opening...');
  await view.page.locator('.meeting-row', { hasText: 'Beta' }).click();

  answers['/local-api/transcripts/tx_b'].release({ json: { ...transcripts[1], segments: [{ speaker: 'A', start: 0, text: 'From Beta' }] } });
  await until(async () => (await turns(view))[0] === 'From Beta', 'the second answer');
  answers['/local-api/transcripts/tx_a'].release({ json: { ...transcripts[0], segments: [{ speaker: 'A', start: 0, text: 'From Alpha' }] } });
  await until(() => view.page.evaluate(() => activeActivityCount === 0), 'both answers');
  assert.equal(await shownId(view), 'tx_b');
  assert.deepEqual(await turns(view), ['From Beta']);
  assert.equal(await title.inputValue(), 'Beta');

  // An unknown id shows a placeholder, then the failure as a notice.
  view.respond = () => ({ status: 502, json: { error: 'Failed loading meeting' } });
  await view.sendEvent('navigate', { page: 'meeting', transcriptId: 'tx_gone' });
  assert.equal(await title.inputValue(), 'Loading meeting...');
  await noticeShown(view, 'Failed loading meeting');
  assert.equal(await view.page.locator('#d-turns').innerText(), 'No spoken words detected in this recording.');
  await view.page.close();
});

test('the audio source carries the organization, or skipOrg for a synced personal meeting, and a version tag', async () => {
  const view = await openApp(personal());
  const token = suite.desktop.token;
  const cases = [
    ['synced, personal', personal(), { id: 'tx_1', audioFile: 'a.m4a' }, `/local-api/transcripts/tx_1/audio?token=${token}&skipOrg=1&v=a.m4a`],
    ['"personal" as its org', personal(), { id: 'tx_1', orgId: 'Personal', hasAudio: true }, `/local-api/transcripts/tx_1/audio?token=${token}&skipOrg=1&v=v1`],
    ['unsynced, no org', personal(), { id: 'mtg_0123456789ab', hasLocalAudio: true }, `/local-api/transcripts/mtg_0123456789ab/audio?token=${token}&v=local-spool`],
    ['unsynced, active org', signedIn, { id: 'mtg_0123456789ab', hasLocalAudio: true, audioFile: 'x.m4a' }, `/local-api/transcripts/mtg_0123456789ab/audio?token=${token}&orgId=org_1&v=local-spool`],
    ['synced, the active org is not its own', signedIn, { id: 'tx_3', audioFile: 'x.mp3' }, `/local-api/transcripts/tx_3/audio?token=${token}&skipOrg=1&v=x.mp3`],
    ['its org, odd characters', personal(), { id: 'tx/4 ?', org_id: ' org 1 ', audioFile: 'a b&c.mp3' }, `/local-api/transcripts/tx%2F4%20%3F/audio?token=${token}&orgId=org%201&v=a%20b%26c.mp3`],
  ];
  for (const [what, snapshot, record, src] of cases) {
    await view.sendEvent('state', snapshot);
    await openRecord(view, record);
    const player = view.page.locator('#d-audio');
    assert.equal(await player.getAttribute('src'), src, what);
    assert.equal(await player.isVisible(), true, what);
  }
  await openRecord(view, { id: 'tx_5', title: 'No audio' });
  assert.equal(await view.page.locator('#d-audio').getAttribute('src'), null);
  assert.equal(await view.page.locator('#d-audio').isVisible(), false);
  await view.page.close();
});

test('the zero-audio test: the record, its organization\'s settings, never the personal space', async () => {
  const orgs = [
    { id: 'z1', settings: { zeroAudioPersist: true } },
    { id: 'z2', settings: { zero_audio_persist: true } },
    { id: 'r0', settings: { audioRetentionDays: 0 } },
    { id: 'r0s', settings: { audioRetentionDays: ' 0 ' } },
    { id: 'r_snake', settings: { audioRetentionDays: null, audio_retention_days: '0' } },
    { id: 'r_empty', settings: { audioRetentionDays: '' } },
    { id: 'r7', settings: { audioRetentionDays: 7 } },
    { id: 'r_false', settings: { audioRetentionDays: false } },
    { id: 'personal', settings: { zeroAudioPersist: true } },
    { id: 'bare' },
  ];
  const view = await openApp(edited(signedIn, { orgs, config: { ...signedIn.config, activeOrgId: 'z1' } }));
  const cases = [
    [{ id: 'tx', zeroAudioPersist: true }, false, true],
    [{ id: 'tx', zero_audio_persist: true }, false, true],
    [{ id: 'tx', orgId: 'z1' }, false, true],
    [{ id: 'tx', org_id: 'z2' }, false, true],
    [{ id: 'tx', orgId: 'r0' }, false, true],
    [{ id: 'tx', orgId: 'r0s' }, false, true],
    [{ id: 'tx', orgId: 'r_snake' }, false, true],
    [{ id: 'tx', orgId: 'r_empty' }, false, false],
    [{ id: 'tx', orgId: 'r7' }, false, false],
    [{ id: 'tx', orgId: 'r_false' }, false, false],
    [{ id: 'tx', orgId: 'PERSONAL' }, false, false],
    [{ id: 'tx', orgId: 'bare' }, false, false],
    [{ id: 'tx', orgId: 'unknown' }, false, false],
    [{ id: 'tx' }, false, false], // synced, no org: the active workspace does not count
    [{ id: 'mtg_0123456789ab' }, false, true], // unsynced: the active workspace counts
    [{ id: 'tx' }, true, true], // the live meeting: the active workspace counts
  ];
  for (const [record, live, expected] of cases) {
    const got = await view.page.evaluate(([r, l]) => {
      viewingLive = l;
      return isZeroAudioPersistTx(r);
    }, [record, live]);
    assert.equal(got, expected, JSON.stringify(record) + (live ? ' live' : ''));
  }
  await view.page.close();
});

test('a zero-audio meeting has no player, no audio export and no upgrade, and audio export is refused', async () => {
  const view = await openApp(signedIn);
  await openRecord(view, { ...RECORD, hasLocalAudio: true });
  const audioOption = view.page.locator('#d-export option[value="audio"]');
  assert.equal(await audioOption.innerText(), 'Audio (.wav)');
  assert.equal(await view.page.locator('#d-upgrade').isVisible(), true);
  await openRecord(view, { ...RECORD, id: 'tx_z', orgId: 'org_z' });
  assert.equal(await view.page.locator('#d-audio').isVisible(), false);
  assert.equal(await view.page.locator('#d-audio').getAttribute('src'), null);
  assert.equal(await audioOption.evaluate((o) => o.hidden && o.disabled), true);
  assert.equal(await view.page.locator('#d-upgrade').isVisible(), false);
  await view.page.evaluate(() => exportCurrent('audio'));
  await noticeShown(view, 'Audio export is disabled under workspace Zero-Audio-Persist policy.');
  assert.equal(view.calls.filter((c) => c.path.endsWith('/export')).length, 0);
  await view.page.close();
});

test('the audio export entry names the extension the file will have', async () => {
  const view = await openApp(personal());
  const cases = [
    [{ hasLocalAudio: true, audioFile: 'a.mp3' }, 'Audio (.wav)'],
    [{ audioFile: 'path/take.OPUS' }, 'Audio (.opus)'],
    [{ audioFile: 'blob.bin', audioMime: 'audio/webm' }, 'Audio (.webm)'],
    [{ audioFile: 'noext', audioMime: 'audio/x-wav' }, 'Audio (.wav)'],
    [{ audioFile: 'a.toolong', audioMime: 'audio/mp4' }, 'Audio (.m4a)'],
    [{ hasAudio: true, audioMime: 'audio/ogg' }, 'Audio (.ogg)'],
    [{ hasAudio: true }, 'Audio (.mp3)'],
  ];
  for (const [fields, label] of cases) {
    await openRecord(view, { id: 'tx_' + label.length + Object.keys(fields).join(''), ...fields });
    assert.equal(await view.page.locator('#d-export option[value="audio"]').innerText(), label, JSON.stringify(fields));
  }
  await view.page.close();
});

test('export posts the format with the token, the title and the workspace, and reports the file or the refusal', async () => {
  const view = await openApp(personal());
  await openRecord(view, RECORD);
  const select = view.page.locator('#d-export');
  view.respond = () => ({ json: { ok: true, filename: 'Design review.md', path: '/x' } });
  await select.selectOption('md');
  assert.equal(await select.inputValue(), '');
  await toastShown(view, 'Saved Design review.md to Downloads');
  const [call] = view.calls.filter((c) => c.path.endsWith('/export'));
  assert.equal(call.method, 'POST');
  assert.equal(call.url.pathname + call.url.search, `/local-api/transcripts/tx_1/export?token=${suite.desktop.token}`);
  assert.equal(call.headers['x-orvit-desktop-token'], suite.desktop.token);
  assert.deepEqual(JSON.parse(call.body), { format: 'md', title: 'Design review', orgId: null, skipOrg: true });

  for (const [reply, shown] of [
    [{ json: { ok: true } }, 'Saved transcript.srt to Downloads'],
    [{ json: { ok: false, error: 'Nothing to export' } }, 'Nothing to export'],
    [{ status: 500, text: '' }, 'Export failed (HTTP 500)'],
  ]) {
    view.respond = () => reply;
    await select.selectOption('srt');
    if (shown.startsWith('Saved')) await toastShown(view, shown);
    else await noticeShown(view, shown);
    assert.equal(await select.isEnabled(), true);
  }
  // A 403 naming the zero-audio policy marks the meeting before the notice.
  view.respond = () => ({ status: 403, json: { error: 'Blocked by zero_audio persist policy' } });
  await select.selectOption('audio');
  await noticeShown(view, 'Blocked by zero_audio persist policy');
  assert.equal(await view.page.locator('#d-audio').isVisible(), false);
  assert.equal(await view.page.evaluate(() => currentTx.zeroAudioPersist === true && currentTx.audioFile === null), true);

  // A meeting in a workspace sends its organization.
  await view.sendEvent('state', signedIn);
  await openRecord(view, { ...RECORD, id: 'tx_2', orgId: 'org_1' });
  view.respond = () => ({ json: { ok: true, filename: 'a.docx' } });
  await select.selectOption('docx');
  await toastShown(view, 'Saved a.docx to Downloads');
  assert.deepEqual(JSON.parse(view.calls.filter((c) => c.path.endsWith('/export')).at(-1).body), {
    format: 'docx',
    title: 'Design review',
    orgId: 'org_1',
    skipOrg: false,
  });
  await view.page.close();
});

test('upgrade runs one at a time, replaces the record, and the player keeps its place in the new source', async () => {
  const view = await openApp(personal());
  const wav = silentWav(4);
  const upgrade = held();
  view.respond = (call) => {
    if (call.path.endsWith('/audio')) return audioAnswer(call, wav);
    if (call.path.endsWith('/upgrade-ultimate')) return upgrade.promise;
    return { json: { ok: true } };
  };
  await openRecord(view, { ...RECORD, hasLocalAudio: true, arabicUltimateSuggested: true });
  const player = view.page.locator('#d-audio');
  await until(() => player.evaluate((p) => p.readyState >= 1), 'the audio metadata');
  await player.evaluate((p) => {
    p.currentTime = 2.5;
    p.playbackRate = 1.5;
  });
  assert.equal(await view.page.locator('#d-upgrade-banner').isVisible(), true);

  await view.page.locator('#d-upgrade-banner-btn').click();
  await until(() => view.callsTo('/local-api/transcripts/tx_1/upgrade-ultimate').length === 1, 'the upgrade');
  assert.equal(await view.page.locator('#d-upgrade-progress').innerText(), 'Running Zelto Mode (2x) single-pass reconciliation...');
  assert.equal(await view.page.locator('#d-upgrade').isDisabled(), true);
  assert.equal(await view.page.locator('#d-upgrade-banner-btn').innerText(), 'Reconciling (2x)...');
  await view.page.evaluate(() => upgradeCurrentToUltimate(document.getElementById('d-upgrade')));
  assert.equal(view.callsTo('/local-api/transcripts/tx_1/upgrade-ultimate').length, 1, 'one upgrade at a time');
  assert.equal(view.callsTo('/local-api/transcripts/tx_1/upgrade-ultimate')[0].body, '{"mode":"ultra"}');

  upgrade.release({ json: { ...RECORD, mode: 'ultra', audioFile: 'cloud.m4a', segments: [{ speaker: 'A', start: 0, text: 'Reconciled' }] } });
  await toastShown(view, 'Upgraded with Zelto Mode (2x)');
  assert.deepEqual(await turns(view), ['Reconciled']);
  assert.equal(await view.page.locator('#d-upgrade').isVisible(), false);
  assert.equal(await view.page.locator('#d-upgrade-progress').isVisible(), false);
  assert.match(await player.getAttribute('src'), /&v=cloud\.m4a$/);
  await until(() => player.evaluate((p) => p.readyState >= 1 && p.currentTime > 0), 'the restored position');
  assert.deepEqual(await player.evaluate((p) => [p.currentTime, p.playbackRate]), [2.5, 1.5]);

  // A failed upgrade shows its error and leaves the buttons usable.
  await openRecord(view, { ...RECORD, id: 'tx_2' });
  view.respond = (call) => (call.path.endsWith('/audio') ? audioAnswer(call, wav) : { status: 502, json: { error: 'Upgrade failed' } });
  await view.page.locator('#d-upgrade').click();
  await noticeShown(view, 'Upgrade failed');
  assert.equal(await view.page.locator('#d-upgrade').isEnabled(), true);
  await view.page.close();
});

test('access, share link and delete', async () => {
  const view = await openApp(signedIn);
  await openRecord(view, { ...RECORD, orgId: 'org_1', audioFile: 'a.m4a' });
  const access = view.page.locator('#d-access');
  assert.deepEqual(await access.locator('option').allInnerTexts(), ['Private (Only me)', 'Team \u00b7 Acme', 'Team \u00b7 Vault']);
  assert.equal(await access.inputValue(), 'org_1');

  const answer = held();
  const shares = () => view.callsTo('/local-api/transcripts/tx_1/share-to-org');
  view.respond = () => answer.promise;
  await access.selectOption('org_z');
  await until(() => shares().length > 0, 'the access change');
  assert.equal(await access.isDisabled(), true);
  answer.release({ json: { ok: true, transcript: { ...RECORD, orgId: 'org_z', audioFile: 'a.m4a' } } });
  await toastShown(view, 'Shared with team workspace');
  assert.equal(shares()[0].body, '{"orgId":"org_z"}');
  assert.equal(await view.page.evaluate(() => currentTx.zeroAudioPersist && currentTx.audioFile === null && currentTx.hasAudio === false), true);
  assert.equal(await view.page.locator('#d-audio').isVisible(), false);
  assert.equal(await access.isEnabled(), true);
  view.respond = () => ({ json: { ok: true } });
  await access.selectOption('');
  await toastShown(view, 'Set to Private (Only me)');
  assert.equal(shares().at(-1).body, '{"orgId":""}');

  view.respond = () => ({ json: { shareUrl: 'https://share.example/x' } });
  await view.page.getByRole('button', { name: 'Copy link' }).click();
  await toastShown(view, 'Share link copied to clipboard');
  assert.equal(view.callsTo('/local-api/transcripts/tx_1/share')[0].method, 'POST');

  view.respond = () => ({ json: { ok: true } });
  await view.page.getByRole('button', { name: 'Delete' }).click();
  await toastShown(view, 'Meeting deleted');
  assert.equal(view.callsTo('/local-api/transcripts/tx_1').at(-1).method, 'DELETE');
  assert.equal(await inDetail(view), false);
  assert.equal(await shownId(view), null);
  await view.page.close();
});

test('a recording still waiting for its upload says why it has no transcript, not that nobody spoke', async () => {
  const local = { id: 'mtg_0123456789ab', title: 'Standup', segments: [] };
  const pending = [{ sessionId: local.id, status: 'pending', lastError: 'Your sign-in has expired. Sign in again to sync.' }];
  const view = await openApp(edited(signedIn, { pendingSpool: pending, sessionExpired: true }));
  await openRecord(view, local);
  const pane = () => view.page.locator('#d-turns').innerText();
  assert.match(await pane(), /This recording is not transcribed yet\./);
  assert.match(await pane(), /Your sign-in has expired\. Sign in again to sync\./);
  assert.doesNotMatch(await pane(), /No spoken words/);
  // Once uploaded (no longer pending), an empty record is one without speech.
  await view.sendEvent('state', edited(signedIn, { pendingSpool: [] }));
  assert.match(await pane(), /No spoken words detected in this recording\./);
  await view.page.close();
});
