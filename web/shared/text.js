// Shared by the three page scripts: escaping, the dash rule for runtime text, event data and the stream URL.

// Text from the state, the stream or an answer, made safe to put into markup.
function esc(value) {
  return String(value ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// Runtime text as the pages show it: every em dash becomes "-".
function noEmDash(value) {
  return String(value ?? '').replace(/\u2014/g, '-');
}

// The JSON object an event carries, or undefined when its data is not a JSON object (such an event is ignored).
function parseEventData(event) {
  try {
    const value = JSON.parse(event.data);
    return value !== null && typeof value === 'object' ? value : undefined;
  } catch (_) {
    return undefined;
  }
}

// The event stream takes the token in its query: the event-source interface cannot send headers.
function eventStreamUrl(token) {
  return '/local-api/events?token=' + encodeURIComponent(token);
}
