// What every view uses to talk to the runtime and to tell the user how it went.

function byId(id) {
  return document.getElementById(id);
}

// A request to the local API with the token header. `opts.json` becomes the JSON body; other options (method)
// pass through. Returns the parsed answer (an unparsable one counts as {}); a failure status throws an error
// whose message is the answer's "error", else its "message", else "HTTP " and the status.
async function api(path, opts = {}) {
  const { json, headers, ...rest } = opts;
  const init = { ...rest, headers: { ...headers, 'X-Orvit-Desktop-Token': UI_TOKEN } };
  if (json !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(json);
  }
  const res = await fetch(path, init);
  const data = await readAnswer(res);
  if (!res.ok) throw new Error(data.error || data.message || 'HTTP ' + res.status);
  return data;
}

// The JSON object or list of an answer; anything else (no body, not JSON, a bare value) counts as {}.
async function readAnswer(res) {
  try {
    const data = JSON.parse(await res.text());
    return data !== null && typeof data === 'object' ? data : {};
  } catch (_) {
    return {};
  }
}

// Requests in flight, shown by the activity bar at the top of the canvas.
function beginActivity() {
  activeActivityCount += 1;
  byId('activity').hidden = false;
}

function endActivity() {
  activeActivityCount = Math.max(0, activeActivityCount - 1);
  if (activeActivityCount === 0) byId('activity').hidden = true;
}

// kind: "ok" (green), "err" (red) or "info" (grey). A new toast replaces the shown one and gets its own time.
function flashToast(msg, kind = 'ok', ms = 1900) {
  const toast = byId('toast');
  toast.textContent = noEmDash(msg);
  toast.className = 'toast ' + kind;
  toast.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toast.hidden = true;
    toastTimer = null;
  }, ms);
}

// The button is disabled (with a spinner and `busyText`, when given) while `fn` runs; afterwards, if it is still
// in the page, it gets back its earlier state and content. A label that a rendering wrote meanwhile (a button that
// reads "Pause" or "Resume" after the state it caused) is kept. An error of `fn` reaches the caller.
async function withBtnFeedback(btn, busyText, fn, doneText) {
  const before = btn ? { disabled: btn.disabled, html: btn.innerHTML } : null;
  if (btn) {
    btn.disabled = true;
    if (busyText) btn.innerHTML = '<span class="spin" aria-hidden="true"></span>' + esc(busyText);
  }
  const busyHtml = btn ? btn.innerHTML : null;
  beginActivity();
  try {
    const result = await fn();
    if (doneText) flashToast(doneText);
    return result;
  } finally {
    endActivity();
    if (btn && btn.isConnected) {
      btn.disabled = before.disabled;
      if (btn.innerHTML === busyHtml) btn.innerHTML = before.html;
    }
  }
}

// A user action with the button's feedback; a failure becomes an error notice. True when it succeeded.
async function runAction(btn, busyText, fn, doneText) {
  try {
    await withBtnFeedback(btn, busyText, fn, doneText);
    return true;
  } catch (err) {
    showNotice(err.message, true);
    return false;
  }
}

// The same, for actions whose failure shows nothing (the next state tells what happened).
async function runQuietAction(btn, busyText, fn, doneText) {
  try {
    await withBtnFeedback(btn, busyText, fn, doneText);
  } catch (_) {
    // Silent by design.
  }
}

// The welcome card repeats the notices while it is on screen: as the screen itself (signed out, not a guest) or as
// the sign-in card over the workspace.
function welcomeNoticeShown() {
  return (!(S && S.authenticated) && !guestMode) || signInOpen;
}

function showNotice(msg, isErr) {
  const text = noEmDash(msg);
  const bar = byId('notice');
  byId('notice-text').textContent = text;
  bar.classList.toggle('err', !!isErr);
  bar.hidden = !text;
  if (welcomeNoticeShown()) {
    const area = byId('w-notice');
    area.textContent = text;
    area.classList.toggle('err', !!isErr);
    area.hidden = !text;
  }
}

// Hides the notice and clears the runtime's status line too, so the next snapshot does not bring it back.
function dismissNotice() {
  byId('notice').hidden = true;
  api('/local-api/dismiss-banner-msg', { method: 'POST' }).catch(() => {});
}

// Asks for the runtime's snapshot and draws it. A "state" event taken while the request is out may be newer than
// the answer, so the answer is then dropped and the state asked for again; after three such rounds the streamed
// state stands, as the stream is plainly bringing every change.
const STATE_REQUEST_ROUNDS = 3;

async function loadState() {
  try {
    for (let round = 0; round < STATE_REQUEST_ROUNDS; round += 1) {
      const streamedBefore = streamedStates;
      const snapshot = await api('/local-api/state');
      if (streamedStates !== streamedBefore) continue;
      S = snapshot;
      renderAll();
      return;
    }
  } catch (err) {
    console.error('loading the state failed', err);
  }
}

// Saves a part of the settings, then shows the new state and the toast. True when it was saved.
function savePatch(patch, toastLabel, btn) {
  return runAction(
    btn,
    btn ? 'Saving...' : null,
    async () => {
      await api('/local-api/config', { method: 'POST', json: patch });
      await loadState();
    },
    toastLabel,
  );
}
