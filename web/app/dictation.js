// The dictation view: hotkey, activation mode, language and style, the test pad, custom vocabulary and the
// recent dictations.

const LANGUAGES = [
  ['auto', 'Auto-detect'],
  ['en', 'English'],
  ['ar', 'Arabic (العربية)'],
  ['fr', 'French'],
  ['es', 'Spanish'],
  ['de', 'German'],
  ['tr', 'Turkish'],
  ['pt', 'Portuguese'],
  ['hi', 'Hindi'],
  ['ru', 'Russian'],
  ['zh', 'Chinese'],
  ['ja', 'Japanese'],
];

const removingTerms = new Set(); // glossary ids whose removal runs: their chips stay dimmed

function isCapturing() {
  return !!(S && S.pillState && S.pillState.capturing);
}

function glossaryChip(entry) {
  const chip = el('span', { class: 'chip term' + (removingTerms.has(entry.id) ? ' removing' : '') }, String(entry.term ?? ''));
  chip.append(
    el('button', { type: 'button', class: 'chip-x', title: 'Remove', 'aria-label': 'Remove ' + (entry.term ?? ''), onclick: () => removeTerm(entry) }, '\u00d7'),
  );
  return chip;
}

function historyRow(entry) {
  const meta = fmtDateFull(entry.createdAt) + (entry.targetApp ? ' \u00b7 ' + entry.targetApp : '');
  return el(
    'div',
    { class: 'history-row' },
    el('div', { class: 'grow' }, el('div', { class: 'history-text', dir: 'auto' }, String(entry.text ?? '')), el('div', { class: 'card-sub' }, meta)),
    el('button', { type: 'button', class: 'btn small', onclick: (e) => copyDictation(e.currentTarget, entry.text) }, 'Copy'),
  );
}

function renderDictationView() {
  const config = S.config || {};
  setText(byId('dc-hotkey'), S.hotkeyLabel || 'Right Alt');
  byId('dc-hotkey-select').value = config.hotkey || 'fn_or_right_alt';
  byId('dc-tap').value = config.dictationTapMode || 'hold_or_single_tap_latch';
  byId('dc-lang').value = config.dictationLanguage || 'auto';
  byId('dc-style').value = config.dictationStyle || 'clean';
  const test = byId('dc-test');
  setText(test, isCapturing() ? 'Finish dictation' : 'Test dictation');
  test.classList.toggle('capturing', isCapturing());
  const glossary = (Array.isArray(S.glossary) ? S.glossary : []).filter((g) => g && typeof g === 'object');
  byId('dc-vocab-chips').replaceChildren(
    ...(glossary.length ? glossary.map(glossaryChip) : [el('span', { class: 'card-sub' }, 'No custom terms added yet.')]),
  );
  const history = (Array.isArray(S.dictationHistory) ? S.dictationHistory : []).filter((h) => h && typeof h === 'object');
  byId('dc-history').replaceChildren(
    ...(history.length
      ? history.map(historyRow)
      : [el('div', { class: 'card-sub' }, 'No dictations yet. Press Right Alt in any app to start speaking.')]),
  );
}

function testDictation(btn) {
  const capturing = isCapturing();
  runAction(btn, capturing ? 'Transcribing...' : 'Starting...', async () => {
    await api('/local-api/dictation/action', { method: 'POST', json: { action: capturing ? 'commit' : 'start_test' } });
    await loadState();
  });
}

// Dictated text for the pad: a test dictation's, or one spoken into the focused pad that was not pasted anywhere.
function onDictationEvent(event) {
  const data = parseEventData(event);
  if (!data) return;
  const pad = byId('dc-pad');
  const text = typeof data.text === 'string' ? data.text : '';
  if (text && (data.sandboxOnly === true || (document.activeElement === pad && !data.pasted))) {
    const before = pad.value.trimEnd();
    pad.value = before ? before + ' ' + text : text;
  }
  loadState();
}

function addTerm(btn) {
  const input = byId('dc-vocab');
  const term = input.value.trim();
  if (!term) return;
  runAction(
    btn,
    'Adding...',
    async () => {
      await api('/local-api/glossary', { method: 'POST', json: { term } });
      input.value = '';
      await loadState();
    },
    "Added '" + term + "'",
  );
}

async function removeTerm(entry) {
  removingTerms.add(entry.id);
  renderDictationView();
  await runAction(
    null,
    null,
    async () => {
      await api('/local-api/glossary/' + pathId(entry.id), { method: 'DELETE' });
      await loadState();
    },
    'Removed term',
  );
  removingTerms.delete(entry.id);
  if (S) renderDictationView();
}

function copyDictation(btn, text) {
  runQuietAction(
    btn,
    'Copying...',
    () => api('/local-api/dictation/action', { method: 'POST', json: { action: 'copy', text: String(text ?? '') } }),
    'Copied to clipboard',
  );
}

function bindDictation() {
  byId('dc-lang').replaceChildren(...LANGUAGES.map(([code, name]) => new Option(name, code)));
  const saveOnChange = (id, key, toast) =>
    byId(id).addEventListener('change', (e) => savePatch({ [key]: e.currentTarget.value }, toast));
  saveOnChange('dc-hotkey-select', 'hotkey', 'Shortcut updated');
  saveOnChange('dc-tap', 'dictationTapMode', 'Activation mode saved');
  saveOnChange('dc-lang', 'dictationLanguage', 'Dictation language saved');
  saveOnChange('dc-style', 'dictationStyle', 'Style saved');
  byId('dc-test').addEventListener('click', (e) => testDictation(e.currentTarget));
  onSubmit('dc-vocab-form', addTerm);
}
