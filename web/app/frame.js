// The frame: screen choice, notices from the runtime, navigation, the event stream and start-up.

const VIEW_ALIASES = { library: 'meetings', home: 'meetings', how: 'settings' };
const SSE_RETRY_MS = 1500;

// The welcome screen, unless the user is signed in, chose guest mode, records, or has offline recordings.
function showsWelcome() {
  const pending = Array.isArray(S.pendingSpool) && S.pendingSpool.length > 0;
  return !S.authenticated && !guestMode && !S.activeMeeting && !pending;
}

// Signed out, or signed in with a session the service no longer takes.
function needsSignIn() {
  return !S.authenticated || !!S.sessionExpired;
}

// The sign-in card over the workspace: what "Sign in" and "Sign in to sync" open while local work (or a sign-in that
// has expired) keeps the workspace on screen. It closes with its "Close", or by itself once signed in.
function showsSignInOver(welcome) {
  if (!needsSignIn()) signInOpen = false;
  return signInOpen && !welcome;
}

// Every way to sign in leads to the sign-in form: the welcome screen, or the same card over the workspace.
function openSignIn() {
  guestMode = false;
  signInOpen = true;
  renderAll();
}

function closeSignIn() {
  signInOpen = false;
  renderAll();
}

// A status line of the runtime stays until "Dismiss" (or another notice) replaces it.
function showRuntimeNotice() {
  const status = S.statusBanner;
  if (status && status.message) showNotice(status.message, !!status.isError);
}

function silentMicNotice() {
  const mic = S.activeMicName || 'Mic';
  return noEmDash('Zero signal on selected microphone (' + mic + ') - check if muted or switch microphone in Settings.');
}

// The zero-signal notice goes once the microphone delivers again (or the recording ends), unless another notice
// replaced it meanwhile; a later silence warns anew.
function clearSilentMicNotice() {
  if (!window.__orvitShownSilentMicWarn) return;
  window.__orvitShownSilentMicWarn = false;
  if (!byId('notice').hidden && byId('notice-text').textContent === silentMicNoticeText) showNotice('', false);
}

// Each warning shows once per meeting; the flags reset while nothing records.
function showMicWarnings() {
  if (!S.activeMeeting) {
    window.__orvitShownNoMicWarn = false;
    clearSilentMicNotice();
    return;
  }
  if (!S.micSilenceWarning) clearSilentMicNotice();
  if (S.noMicWarning && !window.__orvitShownNoMicWarn) {
    window.__orvitShownNoMicWarn = true;
    showNotice('No microphone detected - recording shared system/call audio only.', false);
  } else if (S.micSilenceWarning && !window.__orvitShownSilentMicWarn) {
    window.__orvitShownSilentMicWarn = true;
    silentMicNoticeText = silentMicNotice();
    showNotice(silentMicNoticeText, false);
  }
}

// Draws everything from S, in this order: screen, welcome tabs, runtime notice, sidebar, the meetings view's cards
// and strips, microphone warnings, dictation and settings views, the meetings list, and the detail view when shown.
function renderAll() {
  if (!S) return;
  const welcome = showsWelcome();
  const over = showsSignInOver(welcome);
  byId('welcome').hidden = !welcome && !over;
  byId('welcome').classList.toggle('over', over);
  byId('w-close').hidden = !over;
  byId('shell').hidden = welcome;
  renderWelcomeTabs();
  showRuntimeNotice();
  renderSidebar();
  renderMeetingCards();
  showMicWarnings();
  renderDictationView();
  renderSettingsView();
  renderMeetingsList();
  leaveEndedLiveView();
  if (currentView === 'detail') renderDetailWorkspace();
}

// The meeting viewed live stopped elsewhere (tray, an automatic stop, a failed finalize): the live view goes with it,
// and the meetings view shows where the recording went (offline, uploading, or its finished record).
function leaveEndedLiveView() {
  if (!viewingLive || S.activeMeeting) return;
  viewingLive = false;
  currentTx = null;
  navigate('meetings');
}

function navigate(view) {
  if (view === 'live_meeting') {
    openLiveMeetingWorkspace();
    return;
  }
  currentView = VIEW_ALIASES[view] || view;
  if (currentView !== 'detail') viewingLive = false;
  byId('canvas').classList.toggle('detail-layout', currentView === 'detail');
  document.querySelectorAll('#canvas > .view').forEach((section) => {
    section.hidden = section.dataset.view !== currentView;
  });
  highlightNav();
  flushNotesIfMoved();
  // "How Orvit Works & Permissions" opens the settings at their permissions.
  if (view === 'how') byId('st-h-perm').scrollIntoView({ block: 'start' });
}

function onStateEvent(event) {
  const data = parseEventData(event);
  if (!data) return;
  const uploadWasActive = !!(S && S.uploadProgress && S.uploadProgress.active);
  streamedStates += 1;
  S = data;
  renderAll();
  if (uploadWasActive && !(S.uploadProgress && S.uploadProgress.active)) refreshDetailAfterUpload();
}

// In place: the settings view's level bar and the three meeting timers change, nothing is drawn again.
function onLevelsEvent(event) {
  const data = parseEventData(event);
  if (!data) return;
  updateLevelBar(data.mic);
  if (typeof data.elapsedSeconds !== 'number' || !S || !S.activeMeeting) return;
  S.activeMeeting.elapsedSeconds = data.elapsedSeconds;
  byId('live-pill-tm').textContent = fmtSecs(data.elapsedSeconds);
  updateLiveCardTimer();
  updateDetailLiveTimer();
}

// The whole live transcript of the recording meeting; the live workspace follows it to the end.
function onLiveTranscriptEvent(event) {
  const data = parseEventData(event);
  if (!data || !S) return;
  S.activeLiveTranscript = data;
  if (currentView === 'detail' && viewingLive) {
    currentTx = data;
    renderDetailWorkspace(true);
  }
}

function onMeetingFinalizedEvent(event) {
  const data = parseEventData(event);
  if (data) onMeetingFinalized(data);
}

function onNavigateEvent(event) {
  const data = parseEventData(event);
  if (!data) return;
  if (data.page === 'live_meeting') openLiveMeetingWorkspace();
  else if (data.transcriptId) openCompletedMeeting(data.transcriptId);
  else if (data.page) navigate(data.page);
}

// A broken stream is closed and opened again 1500 ms later, with every handler, for as long as it takes.
function connectSse() {
  const stream = new EventSource(eventStreamUrl(UI_TOKEN));
  stream.addEventListener('state', onStateEvent);
  stream.addEventListener('levels', onLevelsEvent);
  stream.addEventListener('navigate', onNavigateEvent);
  stream.addEventListener('live_transcript', onLiveTranscriptEvent);
  stream.addEventListener('meeting_finalized', onMeetingFinalizedEvent);
  stream.addEventListener('dictation', onDictationEvent);
  let retrying = false;
  stream.addEventListener('error', () => {
    if (retrying) return;
    retrying = true;
    stream.close();
    setTimeout(connectSse, SSE_RETRY_MS);
  });
}

async function start() {
  bindWelcome();
  bindSidebar();
  bindMeetings();
  bindDetail();
  bindDictation();
  bindSettings();
  byId('notice-dismiss').addEventListener('click', dismissNotice);
  navigate(currentView);
  await loadState();
  connectSse();
}

start();
