// The settings view: meeting recording, audio input, system permissions, and account and workspace.

const DEFAULT_SERVER_URL = 'https://cloud.orvit.example';
const PERM_RELOAD_MS = 700;
const ACCESSIBILITY_RESET_RELOAD_MS = 900;
// Linux programs that call detection knows, and the desktop's own recorder.
const PRESET_APPS = [
  'GNOME Sound Recorder',
  'Telegram',
  'WhatsApp',
  'Slack',
  'Discord',
  'Chromium',
  'Zoom',
  'Microsoft Teams',
  'Google Chrome',
  'Firefox',
];

function sameApp(a, b) {
  return String(a).toLowerCase() === String(b).toLowerCase();
}

function excludedApps() {
  const apps = S && S.config && Array.isArray(S.config.excludedApps) ? S.config.excludedApps : [];
  return apps.filter((app) => typeof app === 'string');
}

// The preset applications, then each configured one that is not among the chips yet (case ignored).
function exclusionChips() {
  const chips = [...PRESET_APPS];
  excludedApps().forEach((app) => {
    if (!chips.some((chip) => sameApp(chip, app))) chips.push(app);
  });
  return chips;
}

function toggleExcludedApp(name) {
  const apps = excludedApps();
  const excluded = apps.some((app) => sameApp(app, name));
  const next = excluded ? apps.filter((app) => !sameApp(app, name)) : [...apps, name];
  savePatch({ excludedApps: next }, (excluded ? 'Allowed ' : 'Excluded ') + name);
}

function excludeTypedApp(btn) {
  const input = byId('st-exclude');
  const name = input.value.trim();
  if (!name) return;
  const apps = excludedApps();
  input.value = '';
  savePatch({ excludedApps: apps.some((app) => sameApp(app, name)) ? apps : [...apps, name] }, 'Excluded ' + name, btn);
}

function renderExcludedApps() {
  const apps = excludedApps();
  byId('st-apps').replaceChildren(
    ...exclusionChips().map((name) => {
      const excluded = apps.some((app) => sameApp(app, name));
      return el(
        'button',
        { type: 'button', class: 'chip' + (excluded ? ' on' : ''), 'aria-pressed': String(excluded), onclick: () => toggleExcludedApp(name) },
        excluded ? 'Excluded: ' + name : name,
      );
    }),
  );
}

function renderMicrophone(config) {
  const devices = (Array.isArray(S.inputDevices) ? S.inputDevices : []).filter((d) => typeof d === 'string');
  const preferred = typeof config.preferredMicDevice === 'string' ? config.preferredMicDevice : '';
  const names = preferred && !devices.includes(preferred) ? [...devices, preferred] : devices;
  fillSelect(byId('st-mic'), [['', 'System Default'], ...names.map((name) => [name, name])], preferred);
  setText(byId('st-mic-active'), 'Active: ' + (S.activeMicName || 'System Default'));
}

function micPermissionText(state) {
  if (state === 'granted') return 'Granted';
  if (state === 'denied') return 'Blocked in Settings';
  return 'Permission required';
}

// Linux has no per-program grants: the rows say what the machine has. The microphone row follows the sound
// server's input devices, the call-audio row whether its default output has a monitor, the auto-paste row whether
// the X server takes synthetic input.
const LINUX_INPUT_TEXT = {
  granted: 'Available',
  wayland: 'Not available on Wayland',
  no_display: 'No display',
};

function renderPermissions() {
  const perms = S.permissions || {};
  const linux = perms.platform === 'linux';
  const hasMic = Array.isArray(S.inputDevices) && S.inputDevices.length > 0;
  setText(byId('st-perm-mic'), linux ? (hasMic ? 'Granted' : 'No microphone') : micPermissionText(perms.microphone));
  byId('st-grant-mic').hidden = linux || perms.microphone === 'granted';
  const sysReady = perms.systemAudio === 'ready';
  setText(
    byId('st-perm-sys'),
    sysReady
      ? 'Ready (PulseAudio monitor of the default output)'
      : linux
        ? 'Unavailable'
        : 'Needs System Audio permission',
  );
  if (linux) {
    setText(byId('st-perm-ax'), LINUX_INPUT_TEXT[perms.accessibility] || 'Not available (no XTest or XInput 2.1)');
  } else {
    setText(
      byId('st-perm-ax'),
      perms.accessibility === 'granted'
        ? 'Granted \u00b7 Auto-paste active across apps'
        : 'Clipboard fallback active \u00b7 Grant Accessibility for automatic Ctrl+V paste, or click Reset Stale Permission after an update.',
    );
  }
  byId('st-open-ax').hidden = linux;
  byId('st-reset-ax').hidden = linux;
}

function renderAccount(config) {
  const server = byId('st-server');
  if (document.activeElement !== server) server.value = config.serverUrl || DEFAULT_SERVER_URL;
  byId('st-account').hidden = !S.authenticated;
  const user = S.user && typeof S.user === 'object' ? S.user : {};
  setText(byId('st-account-email'), user.email || config.userEmail || 'Signed in');
  setText(byId('st-account-desc'), S.sessionExpired ? 'Sign-in expired: sign in again to sync' : 'Synced with Orvit Web & Mobile');
}

function renderSettingsView() {
  const config = S.config || {};
  byId('st-mode').value = isPremiumMode(config.meetingMode) ? 'ultra' : 'flagship';
  byId('st-detect').value = config.callDetectionEnabled === false ? 'off' : config.callDetectionMode || 'auto_record';
  byId('st-floating').checked = config.showFloatingRecordingBar !== false;
  byId('st-dualbus').checked = config.stereoDualBusMeetings !== false;
  byId('st-autopaste').checked = config.autoInjectText !== false;
  byId('st-tray').checked = config.minimizeToTrayOnClose !== false;
  renderExcludedApps();
  renderMicrophone(config);
  renderPermissions();
  renderAccount(config);
}

// The settings view's level bar follows "levels" in place.
function updateLevelBar(mic) {
  if (typeof mic !== 'number' || !Number.isFinite(mic)) return;
  byId('st-level-fill').style.width = Math.round(Math.min(100, Math.max(4, mic * 100))) + '%';
}

// A refused server URL is not saved: the answer's error shows by the field, in place of "Server URL saved".
async function saveServerUrl(btn) {
  const error = byId('st-server-error');
  error.hidden = true;
  const serverUrl = byId('st-server').value;
  try {
    await withBtnFeedback(
      btn,
      'Saving...',
      async () => {
        await api('/local-api/config', { method: 'POST', json: { serverUrl } });
        await loadState();
      },
      'Server URL saved',
    );
  } catch (err) {
    error.textContent = noEmDash(err.message);
    error.hidden = false;
  }
}

function permAction(btn, action) {
  runAction(btn, 'Opening...', async () => {
    await api('/local-api/permissions/action', { method: 'POST', json: { action } });
    flashToast(action === 'request_mic' ? 'Requested microphone access' : 'Opened Settings');
    setTimeout(loadState, PERM_RELOAD_MS);
  });
}

function resetAccessibility(btn) {
  runAction(btn, 'Resetting...', async () => {
    await api('/local/permissions/reset-accessibility', { method: 'POST' });
    showNotice('Cleared stale Accessibility entry and opened Settings. Toggle Orvit Desktop on.', false);
    setTimeout(loadState, ACCESSIBILITY_RESET_RELOAD_MS);
  });
}

function checkMicLevel(btn) {
  runAction(btn, 'Starting...', async () => {
    await api('/local-api/permissions/action', { method: 'POST', json: { action: 'test_audio_meters' } });
    flashToast('Speak now (testing mic for 6s)', 'ok', 3000);
  });
}

function signOut(btn) {
  runQuietAction(
    btn,
    'Signing out...',
    async () => {
      await api('/local-api/auth/logout', { method: 'POST' });
      guestMode = false;
      currentTx = null;
      viewingLive = false;
      await loadState();
    },
    'Signed out',
  );
}

function bindSettings() {
  setText(byId('st-server-desc'), 'Default: ' + DEFAULT_SERVER_URL + ", or your organization's self-hosted URL");
  byId('st-server').placeholder = DEFAULT_SERVER_URL;
  const onChange = (id, handler) => byId(id).addEventListener('change', (e) => handler(e.currentTarget));
  onChange('st-mode', (select) => savePatch({ meetingMode: select.value }, 'Transcription mode saved'));
  onChange('st-detect', (select) =>
    savePatch(
      { callDetectionMode: select.value, callDetectionEnabled: select.value !== 'off' },
      'Call detection updated',
    ),
  );
  onChange('st-floating', (box) => savePatch({ showFloatingRecordingBar: box.checked }, 'Indicator setting saved'));
  onChange('st-dualbus', (box) => savePatch({ stereoDualBusMeetings: box.checked }, 'Audio bus setting saved'));
  onChange('st-autopaste', (box) => savePatch({ autoInjectText: box.checked }, 'Auto-paste updated'));
  onChange('st-tray', (box) => savePatch({ minimizeToTrayOnClose: box.checked }, 'Tray setting saved'));
  onChange('st-mic', (select) => savePatch({ preferredMicDevice: select.value || null }, 'Microphone updated'));
  onSubmit('st-exclude-form', excludeTypedApp);
  onSubmit('st-server-form', saveServerUrl);
  byId('st-check-level').addEventListener('click', (e) => checkMicLevel(e.currentTarget));
  document.querySelectorAll('#view-settings [data-perm]').forEach((button) => {
    button.addEventListener('click', () => permAction(button, button.dataset.perm));
  });
  byId('st-reset-ax').addEventListener('click', (e) => resetAccessibility(e.currentTarget));
  byId('st-signout').addEventListener('click', (e) => signOut(e.currentTarget));
}
