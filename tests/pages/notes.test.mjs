// Meeting notes in the detail view, served by the real binary: one save per pause in typing, the live meeting's
// notes, and what the page does so that typed notes are never lost: a refused save keeps the text and says so, and
// a save typed for one meeting goes to that meeting even when another one is opened before it leaves.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { edited, openApp as openAppOf, openRecord, pageSuite, recordingMeeting, signedInSnapshot, until } from './harness.mjs';

let signedIn;
const suite = pageSuite({
  prepare: ({ base }) => {
    signedIn = signedInSnapshot(base, { config: { ...base.config, activeOrgId: null } });
  },
});

const A = { id: 'tx_a', title: 'Alpha', meetingNotes: 'A notes', segments: [] };
const B = { id: 'tx_b', title: 'Beta', meetingNotes: 'B notes', segments: [] };

// The main page at the detail view's notes tab with `record` open, on a stopped clock.
async function openNotes(record, snapshot = signedIn) {
  const view = await openAppOf(suite, snapshot, { clock: true });
  await openRecord(view, record);
  await view.page.getByRole('tab', { name: /Notes/ }).click();
  view.notes = view.page.locator('#d-notes');
  view.hint = () => view.page.locator('#d-notes-hint').innerText();
  view.saves = () => view.calls.filter((c) => c.method === 'PATCH' || c.path === '/local/live/notes');
  return view;
}

// PATCH answers: the record with the notes sent.
const echoRecord = (record) => (call) => ({ json: { ...record, meetingNotes: JSON.parse(call.body).meetingNotes } });

test('two seconds of typing send one save, 550 ms after the last key', async () => {
  const view = await openNotes(A);
  view.respond = echoRecord(A);
  await view.notes.click();
  await view.page.keyboard.press('End');
  for (const key of ' - follow up with Bo'.split('')) {
    await view.page.keyboard.type(key);
    await view.page.clock.runFor(100);
  }
  assert.equal(view.saves().length, 0);
  assert.equal(await view.hint(), 'Saving...');
  await view.page.clock.runFor(449);
  assert.equal(view.saves().length, 0);
  await view.page.clock.runFor(1);
  await until(() => view.saves().length === 1, 'the save');
  const [save] = view.saves();
  assert.equal(save.path, '/local-api/transcripts/tx_a');
  assert.deepEqual(JSON.parse(save.body), { meetingNotes: 'A notes - follow up with Bo' });
  await until(async () => (await view.hint()) === 'Saved', 'the saved hint');
  await view.page.clock.runFor(5000);
  assert.equal(view.saves().length, 1);
  await view.page.close();
});

test('a refused save keeps the text, says "Not saved", survives new states, and is retried with the next key', async () => {
  const view = await openNotes(A);
  view.respond = () => ({ status: 502, json: { error: 'Failed updating meeting' } });
  await view.notes.fill('Typed while offline');
  await view.page.clock.runFor(550);
  await until(async () => (await view.hint()) === 'Not saved', 'the refusal');
  assert.equal(await view.page.locator('#notice').isVisible(), false);
  // The field is not refilled from the record while its text is unsaved, focused or not.
  await view.notes.blur();
  await view.sendEvent('state', edited(signedIn, { transcripts: [A] }));
  await view.page.evaluate(() => renderDetailWorkspace());
  assert.equal(await view.notes.inputValue(), 'Typed while offline');
  // Opening another meeting and coming back shows the unsaved text again.
  await openRecord(view, B);
  assert.equal(await view.notes.inputValue(), 'B notes');
  assert.equal(await view.hint(), '');
  await openRecord(view, A);
  assert.equal(await view.notes.inputValue(), 'Typed while offline');
  assert.equal(await view.hint(), 'Not saved');

  view.respond = echoRecord(A);
  await view.notes.click();
  await view.page.keyboard.press('End');
  await view.page.keyboard.type('!');
  assert.equal(await view.hint(), 'Saving...');
  await view.page.clock.runFor(550);
  await until(async () => (await view.hint()) === 'Saved', 'the retry');
  assert.deepEqual(
    view.saves().map((s) => JSON.parse(s.body).meetingNotes),
    ['Typed while offline', 'Typed while offline!'],
  );
  await view.notes.blur();
  await view.page.evaluate(() => renderDetailWorkspace());
  assert.equal(await view.notes.inputValue(), 'Typed while offline!');
  await view.page.close();
});

test('typing in one meeting and opening another sends the first meeting\'s notes to it at once, and only to it', async () => {
  const view = await openNotes(A);
  view.respond = (call) => echoRecord(call.path.endsWith('tx_a') ? A : B)(call);
  await view.notes.fill('A notes, edited');
  await view.page.clock.runFor(200);
  await openRecord(view, B);
  await until(() => view.saves().length === 1, 'the pending save');
  assert.equal(view.saves()[0].path, '/local-api/transcripts/tx_a');
  assert.deepEqual(JSON.parse(view.saves()[0].body), { meetingNotes: 'A notes, edited' });
  assert.equal(await view.notes.inputValue(), 'B notes');
  await view.page.clock.runFor(2000);
  assert.equal(view.saves().length, 1, 'nothing goes to B');
  assert.equal(await view.page.evaluate(() => currentTx.id), 'tx_b', 'A\'s answer does not replace B');

  // Leaving the view sends a pending save too.
  await view.notes.fill('B notes, edited');
  await view.page.getByRole('button', { name: 'All meetings' }).click();
  await until(() => view.saves().length === 2, 'the save on leaving');
  assert.equal(view.saves()[1].path, '/local-api/transcripts/tx_b');
  await view.page.close();
});

test('the live meeting\'s notes go to the live notes endpoint with its effective id', async () => {
  const meeting = recordingMeeting({ liveNotes: 'Agenda' });
  const view = await openAppOf(suite, edited(signedIn, { activeMeeting: meeting }), { clock: true });
  await view.page.locator('#m-live-open').click();
  await view.page.getByRole('tab', { name: /Notes/ }).click();
  const notes = view.page.locator('#d-notes');
  assert.equal(await notes.inputValue(), 'Agenda');
  const saves = () => view.callsTo('/local/live/notes');
  await notes.fill('Agenda: budget');
  await view.page.clock.runFor(550);
  await until(() => saves().length === 1, 'the live save');
  assert.deepEqual(JSON.parse(saves()[0].body), { notes: 'Agenda: budget', transcriptId: 'mtg_0123456789ab' });
  // Once the cloud knows the meeting, its cloud id is the target.
  await view.sendEvent('state', edited(signedIn, { activeMeeting: { ...meeting, remoteTranscriptId: 'tx_live', liveNotes: 'Agenda: budget' } }));
  await notes.fill('Agenda: budget, hiring');
  await view.page.clock.runFor(550);
  await until(() => saves().length === 2, 'the second live save');
  assert.deepEqual(JSON.parse(saves()[1].body), { notes: 'Agenda: budget, hiring', transcriptId: 'tx_live' });
  await view.page.close();
});
