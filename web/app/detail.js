// How the detail view is entered: the recording meeting, a finished meeting by id, and the fetch that replaces the
// shown record after its upload or finalization. Drawing the view is detail_view.js.

// The id the detail view's actions use: the recording meeting's cloud id (else its session id) while it is
// viewed, otherwise the shown record's id.
function effectiveDetailId() {
  if (viewingLive) {
    const meeting = S && S.activeMeeting;
    if (meeting) return meeting.remoteTranscriptId || meeting.sessionId;
  }
  return currentTx && currentTx.id != null ? currentTx.id : null;
}

// The meeting whose values the view's fields hold: the recording meeting (whichever of its ids is effective) or
// the shown record. A focused field keeps what is typed only while it still belongs to the meeting shown.
function shownMeetingKey() {
  if (viewingLive && S && S.activeMeeting) return 'live:' + S.activeMeeting.sessionId;
  return 'record:' + String(effectiveDetailId() ?? '');
}

// An answer becomes the shown record only while the view still shows the meeting the request was for, and only
// when it is a record (an answer such as {"ok":true} leaves the record alone). True when it was taken.
function adoptRecord(forId, record) {
  if (!record || typeof record !== 'object' || Array.isArray(record) || record.id == null) return false;
  if (effectiveDetailId() !== forId) return false;
  currentTx = record;
  return true;
}

function openLiveMeetingWorkspace() {
  const meeting = S && S.activeMeeting;
  if (!meeting) {
    navigate('meetings');
    return;
  }
  loadingDetailId = null;
  viewingLive = true;
  currentTx = S.activeLiveTranscript || {
    id: meeting.remoteTranscriptId || meeting.sessionId,
    title: meeting.title,
    isLive: true,
    segments: [],
    meetingNotes: meeting.liveNotes || '',
  };
  navigate('detail');
  renderDetailWorkspace(true);
}

// Shows the cached record at once, then the full one; a later opening wins over an earlier answer.
async function openCompletedMeeting(id, row) {
  if (!id) return;
  const meeting = S && S.activeMeeting;
  if (meeting && (id === meeting.sessionId || id === meeting.remoteTranscriptId)) {
    openLiveMeetingWorkspace();
    return;
  }
  markRowOpening(row, true);
  viewingLive = false;
  loadingDetailId = id;
  if (!currentTx || currentTx.id !== id) {
    const cached = ((S && S.transcripts) || []).find((t) => t && t.id === id);
    currentTx = cached ? { ...cached, segments: cached.segments || [] } : { id, title: 'Loading meeting...', segments: [] };
  }
  navigate('detail');
  renderDetailWorkspace();
  beginActivity();
  try {
    const record = await api('/local-api/transcripts/' + pathId(id));
    if (loadingDetailId === id) {
      loadingDetailId = null;
      viewingLive = false;
      currentTx = record;
      redrawDetail();
    }
  } catch (err) {
    if (loadingDetailId === id) loadingDetailId = null;
    showNotice(err.message, true);
    redrawDetail();
  } finally {
    endActivity();
    markRowOpening(row, false);
  }
}

// Ends live viewing and fetches the meeting's record in place of the one shown (after its upload ends or it was
// finalized). The answer is shown only while the view still shows that meeting, or its local "mtg_" record, and no
// other opening came since. Failures are ignored: the next state or a reopening shows the record.
async function replaceShownRecord(id) {
  viewingLive = false;
  loadingDetailId = id;
  try {
    const record = await api('/local-api/transcripts/' + pathId(id));
    const shown = currentTx && currentTx.id;
    if (loadingDetailId !== id) return;
    loadingDetailId = null;
    if (currentView === 'detail' && (shown === id || isLocalId(shown))) {
      currentTx = record;
      renderDetailWorkspace();
    }
  } catch (_) {
    if (loadingDetailId === id) loadingDetailId = null;
  }
}

// After an upload ends, the detail view's record is fetched again.
function refreshDetailAfterUpload() {
  if (currentView !== 'detail' || !currentTx || !currentTx.id) return;
  replaceShownRecord(effectiveDetailId() || currentTx.id);
}

// The cloud record of a finished meeting: opened from the meetings view, or put in place of the live or local
// record that the detail view shows.
function onMeetingFinalized(data) {
  const id = data.transcriptId;
  if (!id) return;
  if (currentView === 'meetings') {
    openCompletedMeeting(id);
    return;
  }
  if (currentView !== 'detail') return;
  const shown = currentTx && currentTx.id;
  if (viewingLive || shown === id || isLocalId(shown)) replaceShownRecord(id);
}
