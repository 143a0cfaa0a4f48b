// Drawing the detail view from the snapshot and the shown record: top bar, title, live or done bar, the transcript
// pane, and (through their own files) the summary, translation, notes and chat.

const NEAR_BOTTOM_PX = 90;

function placeholderRecord() {
  return { title: 'Loading meeting...', segments: [] };
}

// The record drawn: the live transcript while the recording meeting is viewed, else the fetched one.
function shownRecord() {
  if (viewingLive && S.activeLiveTranscript && typeof S.activeLiveTranscript === 'object') {
    currentTx = S.activeLiveTranscript;
  }
  return currentTx || placeholderRecord();
}

function segmentsOf(tx) {
  return Array.isArray(tx.segments) ? tx.segments.filter((s) => s && typeof s === 'object') : [];
}

function speakerKey(segment) {
  const key = segment.speaker;
  return key === undefined || key === null || key === '' ? 'A' : String(key);
}

function speakerName(tx, key) {
  const names = tx.speakerNames && typeof tx.speakerNames === 'object' ? tx.speakerNames : {};
  const name = names[key];
  return typeof name === 'string' && name ? name : 'Speaker ' + key;
}

function renderTopBar(tx) {
  const upgrade = byId('d-upgrade');
  upgrade.hidden = !canUpgradeTx(tx);
  upgrade.disabled = !!reconcilingMode;
  const access = byId('d-access');
  const orgs = (Array.isArray(S.orgs) ? S.orgs : []).filter((org) => org && org.id != null);
  const entries = [['', 'Private (Only me)'], ...orgs.map((org) => [String(org.id), 'Team \u00b7 ' + (org.name || org.id)])];
  if (document.activeElement !== access && !access.disabled) fillSelect(access, entries, txOrgId(tx));
  if (access.selectedIndex < 0) access.value = '';
  const audio = byId('d-export').querySelector('option[value="audio"]');
  const playable = hasPlayableAudio(tx);
  audio.hidden = !playable;
  audio.disabled = !playable;
  setText(audio, playable ? 'Audio (' + audioExtension(tx) + ')' : 'Audio recording');
  setText(byId('d-delete'), viewingLive ? 'Discard' : 'Delete');
}

function renderTitle(tx) {
  const field = byId('d-title');
  const owner = shownMeetingKey();
  if (document.activeElement === field && field.dataset.meeting === owner) return;
  const meeting = S.activeMeeting;
  const title = (viewingLive && meeting ? meeting.title : tx.title) || 'Untitled meeting';
  field.value = title;
  field.dataset.shown = title;
  field.dataset.meeting = owner;
}

// The detail view's words for each capture state of the snapshot.
const LIVE_DETAIL_TEXTS = {
  mic_and_call: 'Capturing mic & call audio',
  mic_only: 'Capturing mic only',
  call_only: 'Capturing call audio only',
  interrupted: 'Recording interrupted',
};

function liveSubtitle(tx, meeting) {
  if (meeting.paused) return 'Recording paused';
  const mode = tx.mode || (S.config || {}).meetingMode;
  const what = captureText(LIVE_DETAIL_TEXTS);
  return what + (isPremiumMode(mode) ? ' \u00b7 Zelto Mode (2x)' : '');
}

function liveTimerText(meeting) {
  return (meeting.paused ? 'Paused ' : 'Live ') + fmtSecs(meeting.elapsedSeconds);
}

function doneMeta(tx) {
  const parts = [
    tx.createdAt ? fmtDateFull(tx.createdAt) : '',
    Number(tx.duration) ? fmtSecs(tx.duration) : '',
    isPremiumMode(tx.mode) ? 'Zelto (2x)' : 'Vessa Speakers',
    tx.sourcePlatform ? String(tx.sourcePlatform) : '',
  ];
  return parts.filter(Boolean).join(' \u00b7 ');
}

function renderHeadBars(tx) {
  const meeting = S.activeMeeting || { paused: false, elapsedSeconds: 0 };
  byId('d-live-bar').hidden = !viewingLive;
  byId('d-done-bar').hidden = viewingLive;
  if (viewingLive) {
    setText(byId('d-live-timer'), liveTimerText(meeting));
    setText(byId('d-live-sub'), liveSubtitle(tx, meeting));
    setText(byId('d-pause'), meeting.paused ? 'Resume' : 'Pause');
    clearAudioSource(audioPlayer());
    return;
  }
  setText(byId('d-meta'), doneMeta(tx));
  syncAudioPlayer(tx);
}

// "levels" rewrites the live timer in place.
function updateDetailLiveTimer() {
  if (viewingLive && S.activeMeeting) setText(byId('d-live-timer'), liveTimerText(S.activeMeeting));
}

// One turn: the speaker, the start time (a click seeks there) and the content.
function turnBlock(speaker, start, content) {
  const time = el('button', { type: 'button', class: 'ts', onclick: () => seekTo(start) }, fmtSecs(start));
  return el('div', { class: 'turn' }, el('div', { class: 'turn-head' }, speaker, time), content);
}

function turnRow(tx, segment) {
  const key = speakerKey(segment);
  const name = speakerName(tx, key);
  const you = name.trim().toLowerCase() === 'you';
  return turnBlock(
    el('button', { type: 'button', class: 'speaker' + (you ? ' you' : ''), dir: 'auto', onclick: () => openRenameBar(key) }, name),
    segment.start,
    el('div', { class: 'turn-text', dir: 'auto' }, String(segment.text ?? '')),
  );
}

function emptyPane(title, line, busy) {
  return el('div', { class: 'pane-empty' }, busy ? spinner() : null, el('div', { class: 'card-title' }, title), el('div', { class: 'card-sub' }, line));
}

function transcriptContent(tx) {
  const segments = segmentsOf(tx);
  const loading = loadingDetailId !== null && (!tx.id || tx.id === loadingDetailId);
  if (loading && !segments.length) {
    return [emptyPane('Loading transcript & audio...', 'Fetching speaker turns from Orvit Cloud.', true)];
  }
  if (segments.length) return segments.map((segment) => turnRow(tx, segment));
  if (typeof tx.text === 'string' && tx.text.trim()) return [el('div', { class: 'turn-text block', dir: 'auto' }, tx.text)];
  if (viewingLive) {
    return [
      emptyPane(
        'Listening to your meeting',
        'Live speaker turns appear here automatically every few seconds as people speak.',
      ),
    ];
  }
  const waiting = waitingUploadPane(tx);
  if (waiting) return [waiting];
  return [emptyPane('No spoken words detected in this recording.', '')];
}

// A recording that still waits in the spool has no transcript yet: it says why (its upload's error) rather than
// that nobody spoke.
function waitingUploadPane(tx) {
  const pending = pendingSessions().find((p) => p && tx.id != null && p.sessionId === tx.id);
  if (!pending) return null;
  let why = pending.lastError ? String(pending.lastError) : 'It uploads when Orvit Cloud can be reached.';
  if (needsSignIn()) why = (pending.lastError ? why + ' \u00b7 ' : '') + 'Sign in to sync and generate the transcript.';
  return emptyPane('This recording is not transcribed yet.', why);
}

function renderTranscriptPane(tx, scrollToEnd) {
  const pane = byId('d-transcript-pane');
  const nearBottom = pane.scrollHeight - pane.scrollTop - pane.clientHeight < NEAR_BOTTOM_PX;
  byId('d-upgrade-banner').hidden = !(canUpgradeTx(tx) && tx.arabicUltimateSuggested === true);
  byId('d-upgrade-banner-btn').disabled = !!reconcilingMode;
  renderRenameBar(tx);
  byId('d-turns').replaceChildren(...transcriptContent(tx));
  if (viewingLive && (scrollToEnd || nearBottom)) pane.scrollTop = pane.scrollHeight;
}

function showDetailTab() {
  document.querySelectorAll('#view-detail [data-dtab]').forEach((tab) => {
    const active = tab.dataset.dtab === detailTab;
    tab.classList.toggle('active', active);
    tab.setAttribute('aria-selected', String(active));
  });
  document.querySelectorAll('#view-detail [data-dpane]').forEach((pane) => {
    pane.hidden = pane.dataset.dpane !== detailTab;
  });
}

function renderDetailWorkspace(scrollToEnd = false) {
  if (!S) return;
  flushNotesIfMoved();
  const tx = shownRecord();
  renderTopBar(tx);
  renderTitle(tx);
  renderHeadBars(tx);
  byId('d-upgrade-progress').hidden = !reconcilingMode;
  showDetailTab();
  renderTranscriptPane(tx, scrollToEnd);
  renderSummaryPane(tx);
  renderTranslatePane(tx);
  renderNotesField(tx);
  drawChat();
}

// Draws the detail view when it is the view shown.
function redrawDetail(scrollToEnd = false) {
  if (currentView === 'detail') renderDetailWorkspace(scrollToEnd);
}
