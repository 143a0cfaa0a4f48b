// Shared by the pill and the banner: their calls to the local API and their start-up. Both pages bind TOKEN first.

// POST with the token header and a JSON body ("{}" without an object). The caller decides what a failure means;
// the answer itself is never read.
function post(path, json) {
  return fetch(path, {
    method: 'POST',
    headers: { 'X-Orvit-Desktop-Token': TOKEN, 'Content-Type': 'application/json' },
    body: json ? JSON.stringify(json) : '{}',
  });
}

// Gives the first snapshot to `onState` (a failed request is ignored: the stream brings the next one), then
// follows the stream's "state" and "levels" events. The event source reconnects by itself.
async function startOverlay(onState, onLevels) {
  try {
    const res = await fetch('/local-api/state', { headers: { 'X-Orvit-Desktop-Token': TOKEN } });
    if (!res.ok) throw new Error('HTTP ' + res.status);
    const snapshot = await res.json();
    if (snapshot !== null && typeof snapshot === 'object') onState(snapshot);
  } catch (_) {
    // The page waits for the stream.
  }
  const stream = new EventSource(eventStreamUrl(TOKEN));
  stream.addEventListener('state', (event) => {
    const data = parseEventData(event);
    if (data) onState(data);
  });
  stream.addEventListener('levels', (event) => {
    const data = parseEventData(event);
    if (data) onLevels(data);
  });
}
