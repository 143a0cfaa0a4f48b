// The frame: screen choice, notices from the runtime, navigation, the event stream and start-up.

const VIEW_ALIASES = { library: 'meetings', home: 'meetings', how: 'settings' };
const SSE_RETRY_MS = 1500;

// The welcome screen, unless the user is signed in, chose guest mode, records, or has offline recordings.
function showsWelcome() {
  const pending = Array.isArray(S.pendingSpool) && S.pendingSpool.length > 0;
  return !S.authenticated && !guestMode && !S.activeMeeting && !pending;
}

// A status line of the runtime stays until "Dismiss" (or another notice) replaces it.
function showRuntimeNotice() {
  const status = S.statusBanner;
  if (status && status.message) showNotice(status.message, !!status.isError);
}

// Each warning shows once per meeting; the flags reset while nothing records.
function showMicWarnings() {
  if (!S.activeMeeting) {
    window.__orvitShownNoMicWarn = false;
    window.__orvitShownSilentMicWarn = false;
    return;
  }
  if (S.noMicWarning && !window.__orvitShownNoMicWarn) {
    window.__orvitShownNoMicWarn = true;
    showNotice('No microphone detected - recording shared system/call audio only.', false);
  } else if (S.micSilenceWarning && !window.__orvitShownSilentMicWarn) {
    window.__orvitShownSilentMicWarn = true;
    showNotice(
      'Zero signal on selected microphone (' + (S.activeMicName || 'Mic') + ') - check if muted or switch microphone in Settings.',
      false,
    );
  }
}

// Draws everything from S, in this order: screen, welcome tabs, runtime notice, sidebar, the meetings view's cards
// and strips, microphone warnings, dictation and settings views, the meetings list, and the detail view when shown.
function renderAll() {
  if (!S) return;
  const welcome = showsWelcome();
  byId('welcome').hidden = !welcome;
  byId('shell').hidden = welcome;
  renderWelcomeTabs();
  showRuntimeNotice();
  renderSidebar();
  renderMeetingCards();
  showMicWarnings();
  renderDictationView();
  renderSettingsView();
  renderMeetingsList();
  if (currentView === 'detail') renderDetailWorkspace();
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
