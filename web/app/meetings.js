// The meetings view above the list: the header's actions, the live card, and the strips for a detected call, the
// running upload and the offline recordings. The meeting actions here are also the detail view's.

const DISCARD_ALL_ARM_MS = 5000;
let discardAllArmed = false;
let importingName = null; // the file whose import request runs, shown until the runtime reports its progress

function pendingSessions() {
  return S && Array.isArray(S.pendingSpool) ? S.pendingSpool : [];
}

function isPremiumMode(mode) {
  return mode === 'ultra' || mode === 'ultimate';
}

function liveCardTitle(meeting) {
  const state = meeting.paused ? 'Paused \u00b7 ' : 'Live now \u00b7 ';
  return state + (meeting.title || 'Meeting') + ' \u00b7 ' + fmtSecs(meeting.elapsedSeconds);
}

// The live card's words for each capture state of the snapshot.
const LIVE_CARD_TEXTS = {
  mic_and_call: 'Capturing microphone and call audio',
  mic_only: 'Capturing microphone only',
  call_only: 'Capturing call audio only',
  interrupted: 'Recording interrupted',
};

// What the recording captures, in `texts`: the snapshot's "captureState", or (from a runtime that does not tell)
// what the microphone warning says.
function captureText(texts) {
  const state = S.captureState in texts ? S.captureState : S.noMicWarning ? 'call_only' : 'mic_and_call';
  return texts[state];
}

function renderLiveCard() {
  const meeting = S.activeMeeting;
  byId('m-live').hidden = !meeting;
  if (!meeting) return;
  setText(byId('m-live-title'), liveCardTitle(meeting));
  const capturing = captureText(LIVE_CARD_TEXTS);
  setText(byId('m-live-sub'), meeting.paused ? 'Paused' : capturing);
  setText(byId('m-live-pause'), meeting.paused ? 'Resume' : 'Pause');
}

function renderUploadStrip() {
  const progress = S.uploadProgress || {};
  const strip = byId('m-upload');
  let label;
  let percent;
  let width;
  if (progress.active) {
    label = 'Finalizing ' + (progress.label || 'meeting') + '...';
    percent = Math.min(100, Math.max(0, Number(progress.percent) || 0));
    width = Math.max(5, percent);
  } else if (importingName !== null) {
    [label, percent, width] = ['Importing ' + importingName + '...', 5, 8];
  } else {
    strip.hidden = true;
    return;
  }
  strip.hidden = false;
  setText(byId('m-upload-label'), label);
  setText(byId('m-upload-pct'), percent + '%');
  byId('m-upload-bar').style.width = width + '%';
  byId('m-upload-cancel').hidden = !progress.active;
}

function discardAllLabel(count) {
  return 'Discard all (' + count + ')';
}

function renderOfflineStrip() {
  const pending = pendingSessions();
  const strip = byId('m-offline');
  strip.hidden = !pending.length || !!(S.uploadProgress && S.uploadProgress.active);
  if (strip.hidden) return;
  const count = pending.length;
  setText(byId('m-offline-count'), count === 1 ? '1 recording saved offline' : count + ' recordings saved offline');
  const error = pending[0] && pending[0].lastError;
  setText(byId('m-offline-error'), error ? '\u00b7 ' + error : '');
  setText(byId('m-sync'), needsSignIn() ? 'Sign in to sync' : 'Sync now');
  const discardAll = byId('m-discard-all');
  discardAll.hidden = count < 2;
  if (count < 2) disarmDiscardAll();
  else if (!discardAllArmed) setText(discardAll, discardAllLabel(count));
}

// The header's mode selector, the live card and the three strips.
function renderMeetingCards() {
  const mode = byId('m-mode');
  if (document.activeElement !== mode) mode.value = isPremiumMode((S.config || {}).meetingMode) ? 'ultra' : 'flagship';
  renderLiveCard();
  const detected = byId('m-detected');
  detected.hidden = !S.detectedCall || !!S.activeMeeting;
  if (!detected.hidden) setText(byId('m-detected-name'), S.detectedCall.providerName || '');
  renderUploadStrip();
  renderOfflineStrip();
}

// "levels" rewrites the live card's title in place.
function updateLiveCardTimer() {
  if (S.activeMeeting) setText(byId('m-live-title'), liveCardTitle(S.activeMeeting));
}

async function startNewMeeting(btn) {
  if (S && S.activeMeeting) {
    openLiveMeetingWorkspace();
    return;
  }
  await runAction(
    btn,
    'Starting...',
    async () => {
      await api('/local-api/meeting/start', { method: 'POST', json: {} });
      await loadState();
      openLiveMeetingWorkspace();
    },
    'Recording started',
  );
}

async function togglePauseMeeting(btn) {
  const wasPaused = !!(S && S.activeMeeting && S.activeMeeting.paused);
  await runAction(
    btn,
    wasPaused ? 'Resuming...' : 'Pausing...',
    async () => {
      await api('/local-api/meeting/pause', { method: 'POST' });
      await loadState();
    },
    wasPaused ? 'Recording resumed' : 'Recording paused',
  );
}

async function stopActiveMeeting(btn) {
  await runAction(
    btn,
    'Finishing...',
    async () => {
      await api('/local-api/meeting/stop', { method: 'POST' });
      await loadState();
      if (viewingLive) navigate('meetings');
    },
    'Finalizing meeting...',
  );
}

function acceptDetectedCall(btn) {
  runAction(btn, 'Starting...', async () => {
    await api('/local-api/meeting/accept-detected', { method: 'POST' });
    await loadState();
    openLiveMeetingWorkspace();
  });
}

function snoozeDetectedCall(btn) {
  runAction(btn, 'Dismissing...', async () => {
    await api('/local-api/meeting/snooze', { method: 'POST' });
    await loadState();
  });
}

function cancelUpload(btn) {
  runAction(
    btn,
    'Cancelling...',
    async () => {
      await api('/local-api/meeting/cancel-upload', { method: 'POST' });
      await loadState();
    },
    'Upload cancelled',
  );
}

// Signed out (or with an expired sign-in), syncing means signing in: the sign-in card opens over the workspace.
function syncOffline(btn) {
  const first = pendingSessions()[0];
  if (needsSignIn()) {
    openSignIn();
    return;
  }
  if (!first) return;
  runAction(
    btn,
    'Syncing...',
    async () => {
      await api('/local-api/spool/' + pathId(first.sessionId) + '/retry', { method: 'POST' });
      await loadState();
    },
    'Sync started',
  );
}

function discardOffline(btn) {
  const first = pendingSessions()[0];
  if (!first) return;
  runQuietAction(
    btn,
    'Discarding...',
    async () => {
      await api('/local-api/spool/' + pathId(first.sessionId), { method: 'DELETE' });
      await loadState();
    },
    'Offline recording discarded',
  );
}

function disarmDiscardAll() {
  clearTimeout(discardAllArmTimer);
  discardAllArmTimer = null;
  if (!discardAllArmed) return;
  discardAllArmed = false;
  const btn = byId('m-discard-all');
  btn.classList.remove('armed');
  setText(btn, discardAllLabel(pendingSessions().length));
}

// Two clicks within 5 s: the first arms the button, the second discards every offline recording.
function discardAllOffline(btn) {
  const count = pendingSessions().length;
  if (!discardAllArmed) {
    discardAllArmed = true;
    btn.classList.add('armed');
    setText(btn, 'Confirm discard all (' + count + ')?');
    clearTimeout(discardAllArmTimer);
    discardAllArmTimer = setTimeout(disarmDiscardAll, DISCARD_ALL_ARM_MS);
    flashToast('Click Confirm discard all? again within 5s to permanently delete ' + count + ' offline recordings', 'info');
    return;
  }
  disarmDiscardAll();
  runQuietAction(
    btn,
    'Clearing...',
    async () => {
      await api('/local-api/spool/discard-all', { method: 'POST', json: { confirmed: true } });
      await loadState();
    },
    'Cleared ' + count + ' offline recordings',
  );
}

// The title an import gets: the file name without its last extension.
function importTitle(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

async function uploadSelectedFile(input) {
  const file = input.files && input.files[0];
  if (!file) return;
  const btn = byId('m-import-btn');
  const form = new FormData();
  form.append('audio', file);
  form.append('title', importTitle(file.name));
  btn.disabled = true;
  btn.replaceChildren(spinner(), ' Importing...');
  importingName = file.name;
  renderUploadStrip();
  beginActivity();
  showNotice('Importing and transcribing ' + file.name + '...', false);
  try {
    const res = await fetch('/local-api/upload-file', {
      method: 'POST',
      headers: { 'X-Orvit-Desktop-Token': UI_TOKEN },
      body: form,
    });
    const data = await readAnswer(res);
    if (!res.ok) throw new Error(data.error || 'Import failed');
    importingName = null;
    await loadState();
    flashToast('Imported ' + file.name);
    if (data.transcriptId) openCompletedMeeting(data.transcriptId);
  } catch (err) {
    showNotice(err.message, true);
  } finally {
    endActivity();
    importingName = null;
    if (S) renderUploadStrip();
    btn.disabled = false;
    btn.textContent = 'Import file';
    input.value = '';
  }
}

function bindMeetings() {
  const click = (id, handler) => byId(id).addEventListener('click', (e) => handler(e.currentTarget));
  byId('m-search').addEventListener('input', onSearchInput);
  byId('m-mode').addEventListener('change', (e) => savePatch({ meetingMode: e.currentTarget.value }, 'Mode updated'));
  click('m-import-btn', () => byId('m-import').click());
  byId('m-import').addEventListener('change', (e) => uploadSelectedFile(e.currentTarget));
  click('m-new', startNewMeeting);
  click('m-live-open', () => openLiveMeetingWorkspace());
  click('m-live-pause', togglePauseMeeting);
  click('m-live-finish', stopActiveMeeting);
  click('m-detected-record', acceptDetectedCall);
  click('m-detected-dismiss', snoozeDetectedCall);
  click('m-upload-cancel', cancelUpload);
  click('m-sync', syncOffline);
  click('m-discard', discardOffline);
  click('m-discard-all', discardAllOffline);
}
