// The detail view's actions. Each takes the effective id when it starts; an answer that becomes the record replaces
// it only while the view still shows that meeting (a later opening wins over a slow answer).

function txPath(id, suffix = '') {
  return '/local-api/transcripts/' + pathId(id) + suffix;
}

function openRenameBar(key) {
  renameTargetSpk = key;
  const tx = currentTx || {};
  const names = tx.speakerNames && typeof tx.speakerNames === 'object' ? tx.speakerNames : {};
  byId('d-rename-input').value = typeof names[key] === 'string' ? names[key] : '';
  renderRenameBar(tx);
  byId('d-rename-input').focus();
}

function renderRenameBar() {
  byId('d-rename').hidden = renameTargetSpk === null;
  if (renameTargetSpk !== null) setText(byId('d-rename-label'), 'Rename Track ' + renameTargetSpk + ':');
}

function closeRenameBar() {
  renameTargetSpk = null;
  renderRenameBar();
}

// An empty name removes the speaker's name (null).
function saveSpeakerName(btn) {
  const id = effectiveDetailId();
  const key = renameTargetSpk;
  if (!id || key === null) return;
  const name = byId('d-rename-input').value.trim();
  const names = currentTx && currentTx.speakerNames && typeof currentTx.speakerNames === 'object' ? currentTx.speakerNames : {};
  const speakerNames = { ...names, [key]: name || null };
  runAction(
    btn,
    'Saving...',
    async () => {
      const record = await api(txPath(id), { method: 'PATCH', json: { speakerNames, replaceSpeakerNames: false } });
      adoptRecord(id, record);
      if (renameTargetSpk === key) renameTargetSpk = null;
      redrawDetail();
      loadState();
    },
    'Speaker name saved',
  );
}

// Leaving the title field saves a changed, non-empty title.
function saveTitle(field) {
  const id = effectiveDetailId();
  const title = field.value.trim();
  if (!id || !title || title === String(field.dataset.shown || '').trim()) return;
  field.dataset.shown = title;
  runAction(
    null,
    null,
    async () => {
      const record = await api(txPath(id), { method: 'PATCH', json: { title } });
      if (!adoptRecord(id, record) && effectiveDetailId() === id && currentTx) currentTx.title = title;
      await loadState();
    },
    'Title saved',
  );
}

async function changeAccess(select) {
  const id = effectiveDetailId();
  if (!id) return;
  const orgId = select.value;
  select.disabled = true;
  try {
    const answer = await withBtnFeedback(null, null, () =>
      api(txPath(id, '/share-to-org'), { method: 'POST', json: { orgId } }),
    );
    if (answer.transcript && typeof answer.transcript === 'object' && adoptRecord(id, answer.transcript)) {
      if (isZeroAudioPersistTx(currentTx)) markZeroAudio(currentTx);
      redrawDetail();
    }
    flashToast(orgId ? 'Shared with team workspace' : 'Set to Private (Only me)');
    await loadState();
  } catch (err) {
    showNotice(err.message, true);
  } finally {
    select.disabled = false;
    redrawDetail();
  }
}

function copyShareLink(btn) {
  const id = effectiveDetailId();
  if (!id) return;
  runAction(btn, 'Creating link...', async () => {
    const answer = await api(txPath(id, '/share'), { method: 'POST' });
    if (answer.shareUrl) flashToast('Share link copied to clipboard');
  });
}

// Deletes a finished meeting, or discards the recording one (whose failure shows nothing), without asking. The
// toast says "discarded" only when the answer says a recording was: one that stopped elsewhere meanwhile is kept.
function deleteOrDiscard(btn) {
  const id = effectiveDetailId();
  if (viewingLive) {
    runQuietAction(btn, 'Discarding...', async () => {
      const answer = await api('/local-api/meeting/cancel', { method: 'POST' });
      viewingLive = false;
      currentTx = null;
      await loadState();
      navigate('meetings');
      if (answer.discarded === true) flashToast('Live recording discarded');
    });
    return;
  }
  if (!id) return;
  runAction(
    btn,
    'Deleting...',
    async () => {
      await api(txPath(id), { method: 'DELETE' });
      if (effectiveDetailId() === id) currentTx = null;
      await loadState();
      navigate('meetings');
    },
    'Meeting deleted',
  );
}

function generateSummary(btn) {
  const id = effectiveDetailId();
  if (!id) return;
  runAction(
    btn,
    'Generating summary...',
    async () => {
      const insights = await api(txPath(id, '/insights'), { method: 'POST' });
      if (effectiveDetailId() === id && currentTx) currentTx.aiInsights = insights;
      redrawDetail();
    },
    'Executive summary ready',
  );
}

function applyTranslation(tx, answer, target) {
  const inner = answer.transcript && typeof answer.transcript === 'object' ? answer.transcript : {};
  const rows = Array.isArray(answer.translatedSegments) ? answer.translatedSegments : inner.translatedSegments;
  if (Array.isArray(rows)) tx.translatedSegments = rows;
  if (answer.translation !== undefined) tx.translation = answer.translation;
  else if (inner.translation !== undefined) tx.translation = inner.translation;
  tx.translationLanguage = target;
}

function translateCurrent(btn) {
  const id = effectiveDetailId();
  const target = detailTranslateLang;
  if (!id) return;
  runAction(
    btn,
    'Translating turns...',
    async () => {
      const answer = await api(txPath(id, '/translate'), { method: 'POST', json: { targetLanguage: target } });
      if (effectiveDetailId() === id && currentTx) applyTranslation(currentTx, answer, target);
      redrawDetail();
    },
    'Bilingual translation ready',
  );
}

async function toggleActionItem(item, completed, row, box) {
  const id = effectiveDetailId();
  if (!id) return;
  row.classList.add('busy');
  const done = await runAction(
    null,
    null,
    async () => {
      const record = await api(txPath(id), { method: 'PATCH', json: { toggleActionId: item.id, actionCompleted: completed } });
      adoptRecord(id, record);
    },
    completed ? 'Action marked complete' : 'Action reopened',
  );
  row.classList.remove('busy');
  if (!done) box.checked = !completed;
  redrawDetail();
}

function exportErrorText(res, answer) {
  return answer.error || 'Export failed (HTTP ' + res.status + ')';
}

// Saves the meeting in `format` into the downloads folder. Audio is refused here under the zero-audio policy.
async function exportCurrent(format) {
  const tx = currentTx;
  const id = effectiveDetailId();
  if (!tx || !id) return;
  if (format === 'audio' && isZeroAudioPersistTx(tx)) {
    showNotice('Audio export is disabled under workspace Zero-Audio-Persist policy.', true);
    return;
  }
  const select = byId('d-export');
  select.disabled = true;
  beginActivity();
  flashToast(format === 'audio' ? 'Saving audio to Downloads...' : 'Saving .' + format + ' export to Downloads...', 'info');
  const orgId = txOrgId(tx);
  const skipOrg = !orgId && !viewingLive && !isLocalId(id);
  try {
    const res = await fetch(txPath(id, '/export?token=' + encodeURIComponent(UI_TOKEN)), {
      method: 'POST',
      headers: { 'x-orvit-desktop-token': UI_TOKEN, 'Content-Type': 'application/json' },
      body: JSON.stringify({ format, title: tx.title || '', orgId: orgId || null, skipOrg }),
    });
    const answer = await readAnswer(res);
    if (!res.ok || answer.ok === false) {
      const message = exportErrorText(res, answer);
      if (res.status === 403 && /zero[-_ ]audio[-_ ]persist/i.test(message) && effectiveDetailId() === id) {
        markZeroAudio(currentTx);
        redrawDetail();
      }
      throw new Error(message);
    }
    flashToast('Saved ' + (answer.filename || 'transcript.' + format) + ' to Downloads');
  } catch (err) {
    showNotice(err.message, true);
  } finally {
    endActivity();
    select.disabled = false;
  }
}

function setUpgradeRunning(running) {
  reconcilingMode = running ? 'ultra' : null;
  byId('d-upgrade').disabled = running;
  byId('d-upgrade-banner-btn').disabled = running;
  byId('d-upgrade-progress').hidden = !running;
}

// Reconciles the stored audio again in the premium mode; one at a time, and it may take minutes.
async function upgradeCurrentToUltimate(btn) {
  const id = effectiveDetailId();
  if (!id || viewingLive || reconcilingMode) return;
  setUpgradeRunning(true);
  try {
    await withBtnFeedback(
      btn,
      'Reconciling (2x)...',
      async () => {
        const record = await api(txPath(id, '/upgrade-ultimate'), { method: 'POST', json: { mode: 'ultra' } });
        adoptRecord(id, record);
        await loadState();
        redrawDetail();
      },
      'Upgraded with Zelto Mode (2x)',
    );
  } catch (err) {
    showNotice(err.message, true);
  } finally {
    setUpgradeRunning(false);
    redrawDetail();
  }
}

function bindDetail() {
  const click = (id, handler) => byId(id).addEventListener('click', (e) => handler(e.currentTarget));
  click('d-back', () => navigate('meetings'));
  click('d-upgrade', upgradeCurrentToUltimate);
  click('d-upgrade-banner-btn', upgradeCurrentToUltimate);
  byId('d-access').addEventListener('change', (e) => changeAccess(e.currentTarget));
  click('d-share', copyShareLink);
  byId('d-export').addEventListener('change', (e) => {
    const format = e.currentTarget.value;
    e.currentTarget.value = '';
    if (format) exportCurrent(format);
  });
  click('d-delete', deleteOrDiscard);
  const title = byId('d-title');
  title.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      title.blur();
    }
  });
  title.addEventListener('blur', () => saveTitle(title));
  click('d-pause', togglePauseMeeting);
  click('d-finish', stopActiveMeeting);
  document.querySelectorAll('#view-detail [data-dtab]').forEach((tab) => {
    tab.addEventListener('click', () => {
      detailTab = tab.dataset.dtab;
      showDetailTab();
    });
  });
  onSubmit('d-rename', saveSpeakerName);
  click('d-rename-cancel', closeRenameBar);
  byId('d-translate-lang').addEventListener('change', (e) => {
    detailTranslateLang = e.currentTarget.value;
    redrawDetail();
  });
  document.querySelectorAll('#view-detail [data-tview]').forEach((button) => {
    button.addEventListener('click', () => {
      detailTranslateView = button.dataset.tview;
      redrawDetail();
    });
  });
  click('d-translate-btn', translateCurrent);
  byId('d-notes').addEventListener('input', (e) => onNotesInput(e.currentTarget));
  bindChat();
}
