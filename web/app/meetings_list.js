// The meetings list: search (local at once, on the server after a pause in typing) and the rows grouped by day.

const SEARCH_DELAY_MS = 220;
const DAY_BUCKETS = ['Today', 'Yesterday', 'Earlier'];

function searchText() {
  return byId('m-search').value.trim();
}

function onSearchInput() {
  renderMeetingsList();
  clearTimeout(searchTimer);
  searchTimer = null;
  const text = searchText();
  if (!(S && S.authenticated) || !text) {
    searchResults = null;
    renderMeetingsList();
    return;
  }
  searchTimer = setTimeout(() => searchOnServer(text), SEARCH_DELAY_MS);
}

// A failure keeps the earlier results; an answer for a text the user has typed past is dropped.
async function searchOnServer(text) {
  searchTimer = null;
  try {
    const found = await api('/local-api/transcripts?q=' + encodeURIComponent(text));
    if (searchText() !== text) return;
    searchResults = Array.isArray(found) ? found : [];
    renderMeetingsList();
  } catch (_) {
    // Silent: the local filter stays.
  }
}

function matchesQuery(record, query) {
  return [record.title, record.textPreview].some((value) => String(value ?? '').toLowerCase().includes(query));
}

// The records the list shows, in their order: the server's results for a query, else the cached list filtered
// locally; never the recording meeting's cloud record (the live card shows it).
function listedRecords() {
  const query = searchText().toLowerCase();
  const fromServer = !!query && Array.isArray(searchResults) && searchResults.length > 0;
  const liveId = S.activeMeeting && S.activeMeeting.remoteTranscriptId;
  let records = fromServer ? searchResults : Array.isArray(S.transcripts) ? S.transcripts : [];
  records = records.filter((r) => r && typeof r === 'object' && !(liveId && r.id === liveId));
  if (!fromServer && query) records = records.filter((r) => matchesQuery(r, query));
  return { records, query };
}

function speakersText(record) {
  const names = Object.values(record.speakerNames && typeof record.speakerNames === 'object' ? record.speakerNames : {})
    .filter((name) => typeof name === 'string' && name.trim())
    .slice(0, 3);
  if (names.length) return names.join(', ');
  if (record.sourcePlatform) return String(record.sourcePlatform);
  return record.sourceType === 'desktop_meeting' ? 'Desktop' : '';
}

function orgBadge(record) {
  if (!record.orgId) return null;
  const org = (Array.isArray(S.orgs) ? S.orgs : []).find((o) => o && o.id === record.orgId);
  return org ? el('span', { class: 'badge' }, String(org.name || org.id)) : null;
}

function rowTime(record, bucket) {
  return bucket === 'Earlier' ? fmtDateFull(record.createdAt) : fmtTimeShort(record.createdAt);
}

// The opening state of a row: a spinner and "Opening..." in place of the time, and the row highlighted. Only the
// row of the latest opening shows it.
function markRowOpening(row, opening) {
  if (opening) document.querySelectorAll('.meeting-row.opening').forEach((other) => other !== row && markRowOpening(other, false));
  if (!row || !row.isConnected) return;
  row.classList.toggle('opening', opening);
  const time = row.querySelector('.row-time');
  if (opening) time.replaceChildren(spinner(), 'Opening...');
  else time.textContent = row.dataset.time;
}

function meetingRow(record, bucket) {
  const meta = [Number(record.duration) ? fmtSecs(record.duration) : '', speakersText(record)].filter(Boolean);
  const insights = record.aiInsights && typeof record.aiInsights === 'object' ? record.aiInsights : {};
  const summary = insights.tldr || record.textPreview;
  const time = rowTime(record, bucket);
  const row = el(
    'button',
    { type: 'button', class: 'meeting-row', dataset: { time } },
    el(
      'span',
      { class: 'row-top' },
      el('span', { class: 'row-title', dir: 'auto' }, String(record.title || 'Untitled meeting')),
      el('span', { class: 'row-time' }, time),
    ),
    el('span', { class: 'row-meta' }, meta.join(' \u00b7 '), orgBadge(record)),
    summary ? el('span', { class: 'row-summary', dir: 'auto' }, String(summary)) : null,
  );
  row.addEventListener('click', () => openCompletedMeeting(record.id, row));
  if (loadingDetailId !== null && loadingDetailId === record.id) markRowOpening(row, true);
  return row;
}

function emptyListCard(query) {
  return el(
    'div',
    { class: 'card empty' },
    el('div', { class: 'card-title' }, query ? 'No matching meetings' : 'No meetings yet'),
    el(
      'div',
      { class: 'card-sub' },
      S.authenticated
        ? 'Join a call on Zoom, Google Meet, or Teams, or click New meeting above.'
        : 'Sign in to sync your meetings across devices.',
    ),
  );
}

function renderMeetingsList() {
  if (!S) return;
  const { records, query } = listedRecords();
  const list = byId('m-list');
  if (!records.length) {
    list.replaceChildren(emptyListCard(query));
    return;
  }
  const groups = new Map(DAY_BUCKETS.map((label) => [label, []]));
  records.forEach((record) => groups.get(dateBucketLabel(record.createdAt)).push(record));
  const sections = [];
  groups.forEach((group, label) => {
    if (!group.length) return;
    sections.push(
      el('section', { class: 'day-group' }, el('h2', { class: 'day-label' }, label), group.map((r) => meetingRow(r, label))),
    );
  });
  list.replaceChildren(...sections);
}
