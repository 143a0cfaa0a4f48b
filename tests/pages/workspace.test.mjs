// The detail workspace's content, served by the real binary: transcript turns and speaker names, the title, the
// summary with its action items, the translation, the chat, and the live workspace that follows the recording
// meeting until its cloud record replaces it. The transcript endpoints are answered in the browser.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  edited,
  held,
  noticeShown,
  openApp as openAppOf,
  openRecord,
  pageSuite,
  recordingMeeting,
  signedInSnapshot,
  toastShown,
  until,
} from './harness.mjs';

let signedIn;
const suite = pageSuite({
  prepare: ({ base }) => {
    signedIn = signedInSnapshot(base, { config: { ...base.config, activeOrgId: null } });
  },
});
const openApp = (snapshot, options) => openAppOf(suite, snapshot, options);

const RECORD = {
  id: 'tx_1',
  title: 'Design review',
  createdAt: '2025-03-01T09:00:00Z',
  duration: 754,
  segments: [
    { speaker: 'A', start: 1, text: 'Good morning' },
    { speaker: 'B', start: 65.4, text: 'Line one\nline two' },
    { start: 70, text: 'No speaker key' },
  ],
  speakerNames: { A: 'YOU', C: 'Cy' },
};
const MEETING = recordingMeeting({ elapsedSeconds: 65 });

const turns = (view) =>
  view.page.evaluate(() =>
    Array.from(document.querySelectorAll('#d-turns .turn')).map((turn) => [
      turn.querySelector('.speaker').textContent,
      turn.querySelector('.ts').textContent,
      turn.querySelector('.turn-text').textContent,
    ]),
  );
const paneText = (view) => view.page.locator('#d-turns').innerText();

test('turns show names, times and text; an empty name in the rename bar removes it; a late answer is dropped', async () => {
  const view = await openApp(signedIn);
  await openRecord(view, RECORD);
  // A segment without a speaker key counts as speaker A.
  assert.deepEqual(await turns(view), [
    ['YOU', '00:01', 'Good morning'],
    ['Speaker B', '01:05', 'Line one\nline two'],
    ['YOU', '01:10', 'No speaker key'],
  ]);
  assert.equal(await view.page.locator('#d-turns .speaker.you').count(), 2);
  const meta = (await view.page.locator('#d-meta').innerText()).replace(/\s/g, ' ');
  assert.equal(meta, 'Mar 1, 2025 \u00b7 10:00 AM \u00b7 12:34 \u00b7 Vessa Speakers');

  await view.page.locator('#d-turns .speaker', { hasText: 'YOU' }).first().click();
  assert.equal(await view.page.locator('#d-rename-label').innerText(), 'Rename Track A:');
  assert.equal(await view.page.locator('#d-rename-input').inputValue(), 'YOU');
  await view.page.locator('#d-rename-input').fill('   ');
  view.respond = () => ({ json: { ...RECORD, speakerNames: { C: 'Cy' } } });
  await view.page.locator('#d-rename-input').press('Enter');
  await toastShown(view, 'Speaker name saved');
  const [patch] = view.callsTo('/local-api/transcripts/tx_1').filter((c) => c.method === 'PATCH');
  assert.deepEqual(JSON.parse(patch.body), { speakerNames: { A: null, C: 'Cy' }, replaceSpeakerNames: false });
  assert.equal(await view.page.locator('#d-rename').isVisible(), false);
  assert.deepEqual((await turns(view)).map(([name]) => name), ['Speaker A', 'Speaker B', 'Speaker A']);

  // A rename whose answer comes after another meeting was opened does not replace that meeting.
  await view.page.locator('#d-turns .speaker', { hasText: 'Speaker B' }).click();
  await view.page.locator('#d-rename-input').fill('Bo');
  const late = held();
  view.respond = () => late.promise;
  await view.page.getByRole('button', { name: 'Save', exact: true }).click();
  view.respond = () => ({ json: { ok: true } });
  await openRecord(view, { id: 'tx_2', title: 'Other', segments: [] });
  late.release({ json: { ...RECORD, speakerNames: { B: 'Bo' } } });
  await toastShown(view, 'Speaker name saved');
  assert.equal(await view.page.evaluate(() => currentTx.id), 'tx_2');
  assert.equal(await view.page.locator('#d-title').inputValue(), 'Other');
  await view.page.close();
});

test('the title: Enter leaves the field and saves; nothing is sent when empty or unchanged', async () => {
  const view = await openApp(signedIn);
  await openRecord(view, RECORD);
  const title = view.page.locator('#d-title');
  const patches = () => view.callsTo('/local-api/transcripts/tx_1').filter((c) => c.method === 'PATCH');
  await title.click();
  await title.press('Enter');
  await title.fill('   ');
  await title.blur();
  assert.equal(patches().length, 0);
  await title.fill('  Design review  ');
  await title.press('Enter');
  assert.equal(patches().length, 0, 'the same title after trimming');
  view.respond = () => ({ json: { ok: true } });
  await title.fill('  Launch plan ');
  await title.press('Enter');
  await toastShown(view, 'Title saved');
  assert.equal(await title.evaluate((field) => document.activeElement === field), false);
  assert.deepEqual(JSON.parse(patches()[0].body), { title: 'Launch plan' });
  assert.equal(await view.page.evaluate(() => currentTx.title), 'Launch plan', 'an answer without id changes only the title');
  view.respond = () => ({ status: 502, json: { error: 'Failed updating meeting' } });
  await title.fill('Another');
  await title.press('Enter');
  await noticeShown(view, 'Failed updating meeting');
  await view.page.close();
});

test('summary: generate, key points, and action items that toggle', async () => {
  const view = await openApp(signedIn);
  await openRecord(view, RECORD);
  await view.page.getByRole('tab', { name: 'Summary' }).click();
  assert.equal(await view.page.locator('#d-summary .card-title').innerText(), 'Generate meeting summary');
  const insights = {
    tldr: 'Agreed on the plan',
    executiveBrief: ['Ship in May'],
    actionItems: [
      { id: 'a1', task: 'Draft the copy', owner: 'Bo', completed: false },
      { id: 'a2', task: 'Book tests', completed: true },
    ],
  };
  view.respond = () => ({ json: insights });
  await view.page.getByRole('button', { name: 'Generate summary' }).click();
  await toastShown(view, 'Executive summary ready');
  assert.deepEqual((await view.page.locator('#d-summary').innerText()).split('\n').filter(Boolean), [
    'Summary',
    'Refresh',
    'Agreed on the plan',
    'Key points',
    'Ship in May',
    'Action items',
    'Draft the copy',
    'Owner: Bo',
    'Book tests',
  ]);
  assert.equal(await view.page.locator('.action-item.done .task').innerText(), 'Book tests');

  const toggle = held();
  view.respond = () => toggle.promise;
  await view.page.locator('.action-item', { hasText: 'Draft the copy' }).locator('input').check();
  await until(() => view.page.evaluate(() => !!document.querySelector('.action-item.busy')), 'the dimmed row');
  const done = { ...RECORD, aiInsights: { ...insights, actionItems: insights.actionItems.map((i) => ({ ...i, completed: true })) } };
  toggle.release({ json: done });
  await toastShown(view, 'Action marked complete');
  const patch = view.callsTo('/local-api/transcripts/tx_1').find((c) => c.method === 'PATCH');
  assert.deepEqual(JSON.parse(patch.body), { toggleActionId: 'a1', actionCompleted: true });
  assert.equal(await view.page.locator('.action-item.done').count(), 2);
  view.respond = () => ({ status: 502, json: { error: 'Failed updating meeting' } });
  // Clicked, not unchecked: the refusal puts the box back, on a busy machine before uncheck() would look at it.
  await view.page.locator('.action-item', { hasText: 'Book tests' }).locator('input').click();
  await noticeShown(view, 'Failed updating meeting');
  assert.equal(await view.page.locator('.action-item', { hasText: 'Book tests' }).locator('input').isChecked(), true);
  await view.page.close();
});

test('translation: the existing language becomes the target once; button labels; both views; field fallbacks', async () => {
  const view = await openApp(signedIn);
  const record = {
    ...RECORD,
    segments: RECORD.segments.slice(0, 2),
    translatedSegments: [
      { targetLanguage: 'DE', translatedText: ' Guten Morgen ' },
      { targetLanguage: 'de', translated_text: 'Zeile eins' },
    ],
  };
  await openRecord(view, record);
  await view.page.getByRole('tab', { name: 'Translate' }).click();
  const button = view.page.locator('#d-translate-btn');
  const rows = () =>
    view.page.evaluate(() =>
      Array.from(document.querySelectorAll('#d-translate-body .turn')).map((t) => Array.from(t.querySelectorAll('.col')).map((c) => c.textContent)),
    );
  assert.equal(await view.page.locator('#d-translate-lang').inputValue(), 'de');
  assert.equal(await button.innerText(), 'Retranslate');
  assert.deepEqual(await rows(), [
    ['Good morning', 'Guten Morgen'],
    ['Line one\nline two', 'Zeile eins'],
  ]);
  await view.page.getByRole('button', { name: 'Translation Only' }).click();
  assert.deepEqual(await rows(), [['Guten Morgen'], ['Zeile eins']]);
  await view.page.locator('#d-translate-lang').selectOption('en');
  assert.equal(await button.innerText(), 'Translate to EN');
  // A later drawing of the same record keeps the chosen target.
  await view.sendEvent('state', signedIn);
  assert.equal(await view.page.locator('#d-translate-lang').inputValue(), 'en');

  view.respond = () => ({ json: { transcript: { translatedSegments: [{ targetLanguage: 'en', text: 'Morning!' }, { translation: 'Line 1' }] } } });
  await button.click();
  await toastShown(view, 'Bilingual translation ready');
  assert.deepEqual(JSON.parse(view.callsTo('/local-api/transcripts/tx_1/translate')[0].body), { targetLanguage: 'en' });
  assert.deepEqual(await rows(), [['Morning!'], ['Line 1']]);
  assert.equal(await button.innerText(), 'Retranslate');

  // Without segments the translated rows carry speaker, time and source; without rows the text; else the card.
  await view.page.getByRole('button', { name: 'Side-by-Side' }).click();
  await openRecord(view, { id: 'tx_3', translatedSegments: [{ targetLanguage: 'fr', speaker: 'B', start: 3, originalText: 'Hi', translatedText: 'Salut' }] });
  assert.equal(await view.page.locator('#d-translate-lang').inputValue(), 'fr');
  assert.deepEqual(await rows(), [['Hi', 'Salut']]);
  assert.equal(await view.page.locator('#d-translate-body .speaker').innerText(), 'Speaker B');
  await openRecord(view, { id: 'tx_4', translation: 'Ganzer Text', translationLanguage: 'xx' });
  assert.equal(await view.page.locator('#d-translate-body').innerText(), 'Ganzer Text');
  assert.equal(await view.page.locator('#d-translate-lang').inputValue(), 'fr', 'an unknown language is not taken over');
  assert.equal(await button.innerText(), 'Translate to FR');
  await openRecord(view, { id: 'tx_5' });
  assert.equal(await button.innerText(), 'Translate Side-by-Side');
  assert.equal(
    await view.page.locator('#d-translate-body').innerText(),
    'Side-by-Side Bilingual Translation\nSelect a target language above and click Translate Side-by-Side to align every spoken turn.',
  );
  await view.page.close();
});

test('chat: Enter sends, Shift+Enter does not, quick prompts ask, a failure is the answer, threads per meeting', async () => {
  const view = await openApp(signedIn);
  await openRecord(view, RECORD);
  const thread = view.page.locator('#d-chat-thread');
  const input = view.page.locator('#d-chat-input');
  assert.equal(await thread.innerText(), 'Ask anything about this meeting, or pick a quick prompt above.');
  await input.fill('What');
  await input.press('Shift+Enter');
  assert.equal(await input.inputValue(), 'What\n');
  assert.equal(view.callsTo('/local-api/transcripts/tx_1/ask').length, 0);
  const answer = held();
  view.respond = () => answer.promise;
  await input.fill('  Who owns the copy? ');
  await input.press('Enter');
  await until(() => view.callsTo('/local-api/transcripts/tx_1/ask').length === 1, 'the question');
  assert.equal(await input.inputValue(), '');
  assert.equal(await thread.innerText(), 'Who owns the copy?\nThinking...');
  assert.equal(await view.page.locator('#d-prompts button').first().isDisabled(), true);
  assert.equal(await view.page.locator('#d-chat-send').innerText(), 'Thinking');
  answer.release({ json: { answer: 'Bo does.' } });
  await until(async () => (await thread.innerText()) === 'Who owns the copy?\nBo does.', 'the answer');
  assert.equal(await view.page.locator('#d-prompts button').first().isEnabled(), true);

  view.respond = () => ({ status: 400, json: { error: 'Waiting for the first live transcript segment before answering questions.' } });
  await view.page.getByRole('button', { name: 'Key decisions' }).click();
  await until(async () => (await thread.innerText()).endsWith('before answering questions.'), 'the failure as the answer');
  assert.deepEqual(JSON.parse(view.callsTo('/local-api/transcripts/tx_1/ask')[1].body), { question: 'What are the key decisions from this meeting?' });
  assert.equal(await view.page.locator('#notice').isVisible(), false);
  view.respond = () => ({ json: {} });
  await view.page.getByRole('button', { name: 'Catch me up' }).click();
  await until(async () => (await thread.innerText()).endsWith('No answer returned.'), 'the empty answer');

  await openRecord(view, { id: 'tx_2', segments: [] });
  assert.equal(await thread.innerText(), 'Ask anything about this meeting, or pick a quick prompt above.');
  await openRecord(view, RECORD);
  assert.equal(await view.page.locator('#d-chat-thread .msg').count(), 6);
  await view.page.close();
});

test('the live workspace follows the live transcript and its timer, then shows the cloud record', async () => {
  const live = edited(signedIn, { activeMeeting: MEETING });
  const view = await openApp(live);
  await view.page.locator('#m-live-open').click();
  assert.equal(await view.page.locator('#d-title').inputValue(), 'Standup');
  assert.equal(await view.page.locator('#d-live-timer').innerText(), 'Live 01:05');
  assert.equal(await view.page.locator('#d-live-sub').innerText(), 'Capturing mic & call audio');
  assert.equal(await view.page.locator('#d-delete').innerText(), 'Discard');
  assert.equal(await paneText(view), 'Listening to your meeting\nLive speaker turns appear here automatically every few seconds as people speak.');
  assert.equal(await view.page.locator('#d-chat-thread').innerText(), 'Ask anything about the live conversation, or pick a quick prompt above.');
  await view.sendEvent('levels', { bars: [], mic: 0.2, sys: 0, elapsedSeconds: 66 });
  assert.equal(await view.page.locator('#d-live-timer').innerText(), 'Live 01:06');
  // Without a microphone the subtitle says what it really records.
  await view.sendEvent('state', edited(live, { noMicWarning: true }));
  assert.equal(await view.page.locator('#d-live-sub').innerText(), 'Capturing call audio only');
  await view.sendEvent('state', live);
  assert.equal(await view.page.locator('#d-live-sub').innerText(), 'Capturing mic & call audio');

  // Many turns: each event redraws scrolled to the end.
  const segments = Array.from({ length: 60 }, (_, i) => ({ speaker: 'A', start: i, text: 'Turn ' + i }));
  await view.sendEvent('live_transcript', { id: MEETING.sessionId, title: 'Standup', mode: 'ultimate', segments });
  const atEnd = () => view.page.locator('#d-transcript-pane').evaluate((p) => p.scrollHeight - p.scrollTop - p.clientHeight < 2);
  assert.equal(await atEnd(), true);
  assert.equal(await view.page.locator('#d-live-sub').innerText(), 'Capturing mic & call audio \u00b7 Zelto Mode (2x)');
  // A state redraws at the end only while the user is near the bottom.
  await view.page.locator('#d-transcript-pane').evaluate((p) => (p.scrollTop = 0));
  const more = { ...live, activeLiveTranscript: { id: MEETING.sessionId, segments: [...segments, { speaker: 'B', start: 61, text: 'New' }] } };
  await view.sendEvent('state', more);
  assert.equal(await view.page.locator('#d-transcript-pane').evaluate((p) => p.scrollTop), 0);
  await view.sendEvent('state', edited(more, { activeMeeting: { ...MEETING, paused: true } }));
  assert.equal(await view.page.locator('#d-live-timer').innerText(), 'Paused 01:05');
  assert.equal(await view.page.locator('#d-live-sub').innerText(), 'Recording paused');
  assert.equal(await view.page.locator('#d-pause').innerText(), 'Resume');

  // Finalized: the same view shows the cloud record.
  view.respond = (call) => (call.path === '/local-api/transcripts/tx_cloud' ? { json: { id: 'tx_cloud', title: 'Standup', segments: [{ speaker: 'A', start: 0, text: 'Final' }] } } : { json: { ok: true } });
  await view.sendEvent('state', edited(signedIn, { uploadProgress: { active: true, label: 'Standup', percent: 40 } }));
  await view.sendEvent('meeting_finalized', { transcriptId: 'tx_cloud', title: 'Standup' });
  await until(async () => (await paneText(view)) === 'Speaker A\n00:00\nFinal', 'the cloud record');
  assert.equal(await view.page.evaluate(() => currentView === 'detail' && !viewingLive && currentTx.id), 'tx_cloud');
  assert.equal(await view.page.locator('#d-done-bar').isVisible(), true);

  // The upload's end fetches the shown record again.
  view.respond = (call) => (call.path === '/local-api/transcripts/tx_cloud' ? { json: { id: 'tx_cloud', title: 'Standup v2', segments: [] } } : { json: { ok: true } });
  await view.sendEvent('state', signedIn);
  await until(async () => (await view.page.locator('#d-title').inputValue()) === 'Standup v2', 'the refreshed record');
  await view.page.close();
});

test('"meeting_finalized" in the meetings view opens the meeting; Discard ends the live meeting without asking', async () => {
  const live = edited(signedIn, { activeMeeting: MEETING });
  const view = await openApp(live);
  view.respond = (call) => (call.path === '/local-api/transcripts/tx_done' ? { json: { id: 'tx_done', title: 'Done', segments: [] } } : { json: { ok: true } });
  await view.sendEvent('meeting_finalized', { transcriptId: 'tx_done', title: 'Done' });
  await until(() => view.page.evaluate(() => currentView === 'detail' && currentTx.id === 'tx_done' && loadingDetailId === null), 'the opened meeting');

  await view.page.locator('#live-pill').click();
  view.respond = (call) => {
    if (call.path === '/local-api/meeting/cancel') view.state.current = signedIn;
    return { json: { ok: true, discarded: true } };
  };
  await view.page.getByRole('button', { name: 'Discard' }).click();
  await toastShown(view, 'Live recording discarded');
  assert.equal(await view.page.evaluate(() => currentView === 'meetings' && !viewingLive && currentTx === null), true);
  await view.page.close();
});
