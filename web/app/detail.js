// How the detail view is entered: the recording meeting, a finished meeting by id, and the refresh of the shown
// record once its upload has finished. Drawing the view itself is the detail view's own.

// The id the detail view's actions use: the recording meeting's cloud id (else its session id) while it is
// viewed, otherwise the shown record's id.
function effectiveDetailId() {
  if (viewingLive) {
    const meeting = S && S.activeMeeting;
    if (meeting) return meeting.remoteTranscriptId || meeting.sessionId;
  }
  return currentTx ? currentTx.id : null;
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
}

// Shows the cached record at once, then the full one; a later opening wins over an earlier answer.
async function openCompletedMeeting(id) {
  if (!id) return;
  const meeting = S && S.activeMeeting;
  if (meeting && (id === meeting.sessionId || id === meeting.remoteTranscriptId)) {
    openLiveMeetingWorkspace();
    return;
  }
  viewingLive = false;
  loadingDetailId = id;
  if (!currentTx || currentTx.id !== id) {
    const cached = ((S && S.transcripts) || []).find((t) => t && t.id === id);
    currentTx = cached
      ? { ...cached, segments: cached.segments || [] }
      : { id, title: 'Loading meeting...', segments: [] };
  }
  navigate('detail');
  beginActivity();
  try {
    const record = await api('/local-api/transcripts/' + encodeURIComponent(id));
    if (loadingDetailId === id) {
      loadingDetailId = null;
      viewingLive = false;
      currentTx = record;
    }
  } catch (err) {
    if (loadingDetailId === id) loadingDetailId = null;
    showNotice(err.message, true);
  } finally {
    endActivity();
  }
}

// After an upload ends, the detail view's record is fetched again (failures are ignored).
async function refreshDetailAfterUpload() {
  if (currentView !== 'detail' || !currentTx || !currentTx.id) return;
  const id = effectiveDetailId() || currentTx.id;
  viewingLive = false;
  try {
    const record = await api('/local-api/transcripts/' + encodeURIComponent(id));
    const shown = currentTx && currentTx.id;
    if (currentView === 'detail' && (shown === id || String(shown).startsWith('mtg_'))) currentTx = record;
  } catch (_) {
    // The next state or a reopening shows the record.
  }
}
