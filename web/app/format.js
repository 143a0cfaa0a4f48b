// Formatters every view uses. Times are RFC 3339 texts shown in the local time zone.

// fmtSecs comes from shared/clock.js.

function parseTime(value) {
  if (!value) return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

function fmtTimeShort(value) {
  const date = parseTime(value);
  return date ? date.toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' }) : '';
}

function fmtDateFull(value) {
  const date = parseTime(value);
  if (!date) return String(value ?? '');
  return date.toLocaleDateString([], { month: 'short', day: 'numeric', year: 'numeric' }) + ' \u00b7 ' + fmtTimeShort(value);
}

function dateBucketLabel(value) {
  const date = parseTime(value);
  if (!date) return 'Earlier';
  const midnight = new Date();
  midnight.setHours(0, 0, 0, 0);
  if (date.getTime() >= midnight.getTime()) return 'Today';
  if (date.getTime() >= midnight.getTime() - 86400000) return 'Yesterday';
  return 'Earlier';
}
