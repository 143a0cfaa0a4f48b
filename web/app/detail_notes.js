// Meeting notes. A save goes out 550 ms after the last key, for the meeting the user typed in: the target (the
// record's id, or the live meeting's effective id) and the text are taken at input time, and a pending save is
// sent at once when the view shows another record or is left. A refused save keeps the text in the field, says
// "Not saved", and is sent again with the next key; until a save is confirmed, the record never refills the field.

const NOTES_SAVE_DELAY_MS = 550;
let notesPending = null; // {target, live, text}: the save waiting for the pause in typing
const unsavedNotes = new Map(); // target -> the text typed and not yet confirmed by the runtime
const notesStatus = new Map(); // target -> "saving", "saved" or "failed"
const notesSeq = new Map(); // target -> number of the last save sent: only its answer counts

const NOTES_HINTS = { saving: 'Saving...', saved: 'Saved', failed: 'Not saved' };

function showNotesHint() {
  const target = effectiveDetailId();
  setText(byId('d-notes-hint'), (target && NOTES_HINTS[notesStatus.get(target)]) || '');
}

function renderNotesField(tx) {
  const field = byId('d-notes');
  showNotesHint();
  const owner = shownMeetingKey();
  if (document.activeElement === field && field.dataset.meeting === owner) return;
  const target = effectiveDetailId();
  // The list's copy shown while the record loads holds no notes: the record refills the field when it arrives.
  field.dataset.meeting = loadingDetailId !== null && loadingDetailId === target ? '' : owner;
  let notes;
  if (target && unsavedNotes.has(target)) notes = unsavedNotes.get(target);
  else if (viewingLive) notes = (S.activeMeeting && S.activeMeeting.liveNotes) || '';
  else notes = tx.meetingNotes || '';
  if (field.value !== notes) field.value = notes;
}

function onNotesInput(field) {
  const target = effectiveDetailId();
  if (!target) return;
  if (notesPending && notesPending.target !== target) flushNotes();
  notesPending = { target, live: viewingLive, text: field.value };
  unsavedNotes.set(target, field.value);
  notesStatus.set(target, 'saving');
  showNotesHint();
  clearTimeout(notesTimer);
  notesTimer = setTimeout(flushNotes, NOTES_SAVE_DELAY_MS);
}

function flushNotes() {
  clearTimeout(notesTimer);
  notesTimer = null;
  const save = notesPending;
  notesPending = null;
  if (save) sendNotes(save);
}

// Sends the pending save now when the view no longer shows the meeting it was typed for.
function flushNotesIfMoved() {
  if (notesPending && (currentView !== 'detail' || notesPending.target !== effectiveDetailId())) flushNotes();
}

function notesRequest(save) {
  if (save.live) {
    return api('/local/live/notes', { method: 'POST', json: { notes: save.text, transcriptId: save.target } });
  }
  return api('/local-api/transcripts/' + pathId(save.target), { method: 'PATCH', json: { meetingNotes: save.text } });
}

async function sendNotes(save) {
  const { target, live, text } = save;
  const seq = (notesSeq.get(target) || 0) + 1;
  notesSeq.set(target, seq);
  let outcome;
  try {
    const answer = await notesRequest(save);
    if (notesSeq.get(target) !== seq) return; // a later save of the same meeting decides
    if (!live) adoptRecord(target, answer);
    if (unsavedNotes.get(target) === text) unsavedNotes.delete(target);
    outcome = 'saved';
  } catch (_) {
    if (notesSeq.get(target) !== seq) return;
    outcome = 'failed';
  }
  const typing = notesPending && notesPending.target === target;
  if (!typing) notesStatus.set(target, outcome);
  showNotesHint();
}
