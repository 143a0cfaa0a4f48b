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
  let data;
  try {
    data = JSON.parse(await res.text());
  } catch (_) {
    data = {};
  }
  if (data === null || typeof data !== 'object') data = {};
  if (!res.ok) throw new Error(data.error || data.message || 'HTTP ' + res.status);
  return data;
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
// in the page, it gets back its earlier state and content. An error of `fn` reaches the caller.
async function withBtnFeedback(btn, busyText, fn, doneText) {
  const before = btn ? { disabled: btn.disabled, html: btn.innerHTML } : null;
  if (btn) {
    btn.disabled = true;
    if (busyText) btn.innerHTML = '<span class="spin" aria-hidden="true"></span>' + esc(busyText);
  }
  beginActivity();
  try {
    const result = await fn();
    if (doneText) flashToast(doneText);
    return result;
  } finally {
    endActivity();
    if (btn && btn.isConnected) {
      btn.disabled = before.disabled;
      btn.innerHTML = before.html;
    }
  }
}

// The welcome card repeats the notices while it is the screen that matters (signed out, not a guest).
function welcomeNoticeShown() {
  return !(S && S.authenticated) && !guestMode;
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

async function loadState() {
  try {
    S = await api('/local-api/state');
    renderAll();
  } catch (err) {
    console.error('loading the state failed', err);
  }
}

// Saves a part of the settings, then shows the new state and the toast.
async function savePatch(patch, toastLabel, btn) {
  try {
    await withBtnFeedback(
      btn,
      btn ? 'Saving...' : null,
      async () => {
        await api('/local-api/config', { method: 'POST', json: patch });
        await loadState();
      },
      toastLabel,
    );
  } catch (err) {
    showNotice(err.message, true);
  }
}
