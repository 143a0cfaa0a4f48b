// The summary and translation panes of the detail view.

const TRANSLATE_LANGS = [
  ['en', 'English'],
  ['ar', 'Arabic (العربية)'],
  ['fr', 'French'],
  ['es', 'Spanish'],
  ['de', 'German'],
  ['tr', 'Turkish'],
  ['zh', 'Chinese'],
  ['hi', 'Hindi'],
  ['pt', 'Portuguese'],
  ['ru', 'Russian'],
  ['ja', 'Japanese'],
];

function insightsOf(tx) {
  return tx.aiInsights && typeof tx.aiInsights === 'object' ? tx.aiInsights : null;
}

function actionItemRow(item) {
  const done = item.completed === true;
  const row = el('label', { class: 'action-item' + (done ? ' done' : '') });
  const box = el('input', { type: 'checkbox', checked: done });
  box.addEventListener('change', () => toggleActionItem(item, box.checked, row, box));
  row.append(
    box,
    el('span', { class: 'grow' }, el('span', { class: 'task', dir: 'auto' }, String(item.task ?? '')), item.owner ? el('span', { class: 'owner' }, 'Owner: ' + item.owner) : null),
  );
  return row;
}

function renderSummaryPane(tx) {
  const pane = byId('d-summary');
  const insights = insightsOf(tx);
  if (!insights) {
    pane.replaceChildren(
      el(
        'div',
        { class: 'card empty' },
        el('div', { class: 'card-title' }, viewingLive ? 'Executive summary generates when you finish' : 'Generate meeting summary'),
        el('div', { class: 'card-sub' }, 'Concise overview, key bullets, and checkable action items.'),
        el('button', { type: 'button', class: 'btn primary', onclick: (e) => generateSummary(e.currentTarget) }, 'Generate summary'),
      ),
    );
    return;
  }
  const brief = (Array.isArray(insights.executiveBrief) ? insights.executiveBrief : []).filter((b) => b != null && b !== '');
  const items = (Array.isArray(insights.actionItems) ? insights.actionItems : []).filter((i) => i && typeof i === 'object');
  pane.replaceChildren(
    el(
      'div',
      { class: 'summary-head' },
      el('h3', {}, 'Summary'),
      el('button', { type: 'button', class: 'btn small', onclick: (e) => generateSummary(e.currentTarget) }, 'Refresh'),
    ),
    el('p', { class: 'tldr', dir: 'auto' }, String(insights.tldr ?? '')),
    brief.length ? el('h4', {}, 'Key points') : null,
    brief.length ? el('ul', { class: 'brief' }, brief.map((b) => el('li', { dir: 'auto' }, String(b)))) : null,
    items.length ? el('h4', {}, 'Action items') : null,
    items.length ? el('div', { class: 'action-items' }, items.map(actionItemRow)) : null,
  );
}

function translatedRowsOf(tx) {
  return Array.isArray(tx.translatedSegments) ? tx.translatedSegments.filter((r) => r && typeof r === 'object') : [];
}

function existingTranslationLang(tx, rows) {
  return String((rows[0] && rows[0].targetLanguage) || tx.translationLanguage || '').toLowerCase();
}

function firstText(row, keys) {
  for (const key of keys) {
    if (typeof row[key] === 'string' && row[key].trim()) return row[key].trim();
  }
  return '';
}

function translateButtonLabel(tx, rows, existing) {
  const hasTranslation = rows.length > 0 || !!(typeof tx.translation === 'string' && tx.translation.trim());
  if (!hasTranslation) return 'Translate Side-by-Side';
  if (existing !== detailTranslateLang) return 'Translate to ' + detailTranslateLang.toUpperCase();
  return 'Retranslate';
}

function translatedRow(tx, source, translated) {
  const key = speakerKey(source);
  const columns = [];
  if (detailTranslateView !== 'only') {
    columns.push(el('div', { class: 'col', dir: 'auto' }, firstText(source, ['text', 'originalText', 'original_text'])));
  }
  columns.push(
    el('div', { class: 'col translated', dir: 'auto' }, firstText(translated || {}, ['translatedText', 'translated_text', 'text', 'translation'])),
  );
  return turnBlock(
    el('span', { class: 'speaker', dir: 'auto' }, speakerName(tx, key)),
    source.start,
    el('div', { class: 'columns' + (detailTranslateView === 'only' ? ' single' : '') }, columns),
  );
}

function translateContent(tx, rows) {
  if (rows.length) {
    const segments = segmentsOf(tx);
    const sources = segments.length ? segments : rows;
    return sources.map((source, i) => translatedRow(tx, source, rows[i]));
  }
  if (typeof tx.translation === 'string' && tx.translation.trim()) {
    return [el('div', { class: 'turn-text block', dir: 'auto' }, tx.translation)];
  }
  return [
    el(
      'div',
      { class: 'card empty' },
      el('div', { class: 'card-title' }, 'Side-by-Side Bilingual Translation'),
      el('div', { class: 'card-sub' }, 'Select a target language above and click Translate Side-by-Side to align every spoken turn.'),
    ),
  ];
}

function renderTranslatePane(tx) {
  const rows = translatedRowsOf(tx);
  const existing = existingTranslationLang(tx, rows);
  // The first drawing of a fetched record takes over its translation language as the target, once. The list's copy
  // shown while the record loads does not count: it would use up the takeover without the record's translation.
  if (tx.id !== syncedTranslateTxId && loadingDetailId !== tx.id) {
    syncedTranslateTxId = tx.id;
    if (TRANSLATE_LANGS.some(([code]) => code === existing)) detailTranslateLang = existing;
  }
  fillSelect(
    byId('d-translate-lang'),
    TRANSLATE_LANGS.map(([code, name]) => [code, 'Target: ' + name]),
    detailTranslateLang,
  );
  document.querySelectorAll('#view-detail [data-tview]').forEach((button) => {
    button.classList.toggle('active', button.dataset.tview === detailTranslateView);
    button.setAttribute('aria-pressed', String(button.dataset.tview === detailTranslateView));
  });
  setText(byId('d-translate-btn'), translateButtonLabel(tx, rows, existing));
  byId('d-translate-body').replaceChildren(...translateContent(tx, rows));
}
