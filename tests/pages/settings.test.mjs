// The dictation and settings views of the main page, served by the real binary: what each control shows from the
// snapshot and what it saves, the permission rows, the level check, the test pad, the vocabulary and the recent
// dictations. Calls to the local API are answered in the browser and checked.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { edited, held, noticeShown, openApp as openAppOf, openPage, pageSuite, signedInSnapshot, toastShown, until } from './harness.mjs';

// The binary runs signed in (with the fake cloud as its service), so its own snapshot shows the workspace.
let signedIn;
const suite = pageSuite({
  withCloud: true,
  signedIn: true,
  prepare: ({ base }) => {
    signedIn = signedInSnapshot(base);
  },
});
const openApp = (snapshot, options) => openAppOf(suite, snapshot, options);

function withConfig(changes, snapshot = signedIn) {
  return edited(snapshot, { config: { ...snapshot.config, ...changes } });
}

const configCalls = (view) => view.callsTo('/local-api/config').map((c) => JSON.parse(c.body));

// Runs `act`, waits for its settings save and its toast, and returns the body it saved.
async function savedBy(view, act, toast) {
  const before = view.callsTo('/local-api/config').length;
  await act();
  await until(() => view.callsTo('/local-api/config').length === before + 1, `the save of "${toast}"`);
  await toastShown(view, toast);
  return configCalls(view)[before];
}

test('the views draw the binary\'s own snapshot and follow its stream', async () => {
  const view = await openPage(suite.context, suite.desktop, 'app', { realStream: true });
  const page = view.page;
  await until(() => page.locator('#shell').isVisible(), 'the workspace');
  assert.equal(suite.base.authenticated, true);
  // The start-up bootstrap loads the fake cloud's workspace; its meetings reach the list through the stream.
  await until(
    async () => (await page.locator('#m-list').innerText()).includes('Weekly sync'),
    "the workspace's meetings",
  );
  await page.getByRole('button', { name: 'Dictation' }).click();
  assert.equal(await page.locator('#dc-hotkey').innerText(), suite.base.hotkeyLabel);
  assert.equal(await page.locator('#dc-hotkey-select').inputValue(), suite.base.config.hotkey);
  assert.equal(await page.locator('#dc-test').innerText(), 'Test dictation');
  await page.getByRole('button', { name: 'Settings' }).click();
  assert.equal(await page.locator('#st-server').inputValue(), suite.cloud.url);
  assert.equal(await page.locator('#st-detect').inputValue(), suite.base.config.callDetectionMode);
  assert.equal(await page.locator('#st-mic option').first().innerText(), 'System Default');
  assert.equal(await page.locator('#st-account').isVisible(), true);
  await page.close();
});

test('the premium mode reads "ultra" for "ultra" and "ultimate", in the meetings header and in the settings', async () => {
  const view = await openApp(signedIn);
  for (const [mode, shown] of [
    ['ultimate', 'ultra'],
    ['ultra', 'ultra'],
    ['flagship', 'flagship'],
    [undefined, 'flagship'],
    ['something-else', 'flagship'],
  ]) {
    await view.sendEvent('state', withConfig({ meetingMode: mode }));
    assert.equal(await view.page.locator('#m-mode').inputValue(), shown, String(mode));
    assert.equal(await view.page.locator('#st-mode').inputValue(), shown, String(mode));
  }
  assert.deepEqual(await view.page.locator('#m-mode option').allInnerTexts(), ['Vessa Speakers \u00b7 1x', 'Zelto Mode \u00b7 2x']);
  assert.deepEqual(await view.page.locator('#st-mode option').allInnerTexts(), ['Vessa Speakers (1x)', 'Zelto Mode (2x)']);
  assert.deepEqual(await savedBy(view, () => view.page.locator('#m-mode').selectOption('flagship'), 'Mode updated'), { meetingMode: 'flagship' });
  await view.page.close();
});

test('call detection: "Off" when disabled whatever the mode; a choice saves both keys', async () => {
  const view = await openApp(signedIn);
  await view.page.getByRole('button', { name: 'Settings' }).click();
  const select = view.page.locator('#st-detect');
  for (const [config, shown] of [
    [{ callDetectionEnabled: false, callDetectionMode: 'auto_record' }, 'off'],
    [{ callDetectionEnabled: false, callDetectionMode: 'ask_popup' }, 'off'],
    [{ callDetectionEnabled: true, callDetectionMode: 'ask_popup' }, 'ask_popup'],
    [{ callDetectionEnabled: true, callDetectionMode: null }, 'auto_record'],
  ]) {
    await view.sendEvent('state', withConfig(config));
    assert.equal(await select.inputValue(), shown, JSON.stringify(config));
  }
  await view.sendEvent('state', withConfig({ callDetectionEnabled: false, callDetectionMode: 'auto_record' }));
  for (const [choice, body] of [
    ['ask_popup', { callDetectionMode: 'ask_popup', callDetectionEnabled: true }],
    ['off', { callDetectionMode: 'off', callDetectionEnabled: false }],
    ['auto_record', { callDetectionMode: 'auto_record', callDetectionEnabled: true }],
  ]) {
    assert.deepEqual(await savedBy(view, () => select.selectOption(choice), 'Call detection updated'), body);
  }
  // A refused save shows the error, and the next rendering puts the control back.
  view.respond = () => ({ status: 400, json: { error: 'Invalid settings' } });
  await select.selectOption('ask_popup');
  await noticeShown(view, 'Invalid settings');
  await view.sendEvent('state', withConfig({ callDetectionEnabled: false }));
  assert.equal(await select.inputValue(), 'off');
  await view.page.close();
});

test('every selector and switch shows its setting and saves its key with its toast', async () => {
  const snapshot = edited(withConfig({ showFloatingRecordingBar: false, autoInjectText: true }), {
    inputDevices: ['Built-in Microphone', 'USB "Headset" <1>'],
    activeMicName: '',
  });
  const view = await openApp(snapshot);
  const page = view.page;
  assert.equal(await page.locator('#st-floating').isChecked(), false);
  assert.equal(await page.locator('#st-dualbus').isChecked(), true);
  assert.equal(await page.locator('#st-mic').inputValue(), '');
  assert.equal(await page.locator('#st-mic-active').innerText(), 'Active: System Default');
  assert.deepEqual(await page.locator('#st-mic option').allInnerTexts(), ['System Default', 'Built-in Microphone', 'USB "Headset" <1>']);
  await page.getByRole('button', { name: 'Settings' }).click();
  // The switches are clicked, not checked: each save reloads this test's snapshot, which keeps the switch as it
  // was, and on a busy machine that reload can come before a check() would look at the switch.
  const cases = [
    [() => page.locator('#st-mic').selectOption('USB "Headset" <1>'), { preferredMicDevice: 'USB "Headset" <1>' }, 'Microphone updated'],
    [() => page.locator('#st-mic').selectOption(''), { preferredMicDevice: null }, 'Microphone updated'],
    [() => page.locator('#st-floating').click(), { showFloatingRecordingBar: true }, 'Indicator setting saved'],
    [() => page.locator('#st-dualbus').click(), { stereoDualBusMeetings: false }, 'Audio bus setting saved'],
    [() => page.locator('#st-autopaste').click(), { autoInjectText: false }, 'Auto-paste updated'],
    [() => page.locator('#st-tray').click(), { minimizeToTrayOnClose: false }, 'Tray setting saved'],
    [() => page.locator('#st-mode').selectOption('ultra'), { meetingMode: 'ultra' }, 'Transcription mode saved'],
  ];
  for (const [act, body, toast] of cases) assert.deepEqual(await savedBy(view, act, toast), body, toast);

  await page.getByRole('button', { name: 'Dictation' }).click();
  assert.deepEqual(await page.locator('#dc-hotkey-select option').allInnerTexts(), [
    'Right Alt',
    'Ctrl + Alt + Space',
    'Mouse Side Button (Mouse4)',
  ]);
  assert.deepEqual(
    await page.locator('#dc-lang option').evaluateAll((options) => options.map((o) => o.value + ' ' + o.textContent)),
    ['auto Auto-detect', 'en English', 'ar Arabic (العربية)', 'fr French', 'es Spanish', 'de German', 'tr Turkish', 'pt Portuguese', 'hi Hindi', 'ru Russian', 'zh Chinese', 'ja Japanese'],
  );
  assert.equal(await page.locator('#dc-hotkey').innerText(), 'Right Alt');
  const dictationCases = [
    [() => page.locator('#dc-hotkey-select').selectOption('chord_space'), { hotkey: 'chord_space' }, 'Shortcut updated'],
    [() => page.locator('#dc-tap').selectOption('hold_only'), { dictationTapMode: 'hold_only' }, 'Activation mode saved'],
    [() => page.locator('#dc-lang').selectOption('ar'), { dictationLanguage: 'ar' }, 'Dictation language saved'],
    [() => page.locator('#dc-style').selectOption('verbatim'), { dictationStyle: 'verbatim' }, 'Style saved'],
  ];
  for (const [act, body, toast] of dictationCases) assert.deepEqual(await savedBy(view, act, toast), body, toast);
  // Settings missing from the snapshot show their defaults.
  await view.sendEvent('state', withConfig({ hotkey: null, dictationTapMode: null, dictationLanguage: null, dictationStyle: null }));
  const shown = await Promise.all(['#dc-hotkey-select', '#dc-tap', '#dc-lang', '#dc-style'].map((s) => page.locator(s).inputValue()));
  assert.deepEqual(shown, ['fn_or_right_alt', 'hold_or_single_tap_latch', 'auto', 'clean']);
  await page.close();
});

test('excluded app chips: presets first, case ignored, a click toggles, "Exclude" appends', async () => {
  const view = await openApp(withConfig({ excludedApps: ['zoom', 'My Dialer', 'my dialer'] }));
  await view.page.getByRole('button', { name: 'Settings' }).click();
  const chips = () => view.page.locator('#st-apps .chip').allInnerTexts();
  assert.deepEqual(await chips(), [
    'GNOME Sound Recorder',
    'Telegram',
    'WhatsApp',
    'Slack',
    'Discord',
    'Chromium',
    'Excluded: Zoom',
    'Microsoft Teams',
    'Google Chrome',
    'Firefox',
    'Excluded: My Dialer',
  ]);
  const cases = [
    [() => view.page.getByRole('button', { name: 'Excluded: Zoom' }).click(), { excludedApps: ['My Dialer', 'my dialer'] }, 'Allowed Zoom'],
    [() => view.page.getByRole('button', { name: 'Excluded: My Dialer' }).click(), { excludedApps: ['zoom'] }, 'Allowed My Dialer'],
    [() => view.page.getByRole('button', { name: 'Slack', exact: true }).click(), { excludedApps: ['zoom', 'My Dialer', 'my dialer', 'Slack'] }, 'Excluded Slack'],
  ];
  for (const [act, body, toast] of cases) assert.deepEqual(await savedBy(view, act, toast), body, toast);
  const input = view.page.locator('#st-exclude');
  for (const [typed, apps, toast] of [
    ['  ZOOM ', ['zoom', 'My Dialer', 'my dialer'], 'Excluded ZOOM'],
    ['Jitsi <b>', ['zoom', 'My Dialer', 'my dialer', 'Jitsi <b>'], 'Excluded Jitsi <b>'],
  ]) {
    await input.fill(typed);
    assert.deepEqual(await savedBy(view, () => input.press('Enter'), toast), { excludedApps: apps });
    assert.equal(await input.inputValue(), '');
  }
  const before = view.calls.length;
  await input.fill('   ');
  await view.page.getByRole('button', { name: 'Exclude', exact: true }).click();
  assert.equal(view.calls.length, before);
  await view.page.close();
});

test('permission rows, their actions, the reset, and the state reloads after them (another platform)', async () => {
  const view = await openApp(
    edited(signedIn, { permissions: { microphone: 'denied', systemAudio: 'needs_permission', accessibility: 'denied', platform: 'macos' } }),
    { clock: true },
  );
  const page = view.page;
  await page.getByRole('button', { name: 'Settings' }).click();
  assert.equal(await page.locator('#st-perm-mic').innerText(), 'Blocked in Settings');
  assert.equal(await page.locator('#st-perm-sys').innerText(), 'Needs System Audio permission');
  assert.equal(
    await page.locator('#st-perm-ax').innerText(),
    'Clipboard fallback active \u00b7 Grant Accessibility for automatic Ctrl+V paste, or click Reset Stale Permission after an update.',
  );
  for (const [action, toast] of [
    ['request_mic', 'Requested microphone access'],
    ['open_mic_settings', 'Opened Settings'],
    ['open_system_audio_settings', 'Opened Settings'],
    ['open_accessibility_settings', 'Opened Settings'],
  ]) {
    const reloads = view.stateRequests;
    await page.locator(`[data-perm="${action}"]`).click();
    await toastShown(view, toast);
    assert.deepEqual(JSON.parse(view.calls.at(-1).body), { action });
    await page.clock.runFor(699);
    assert.equal(view.stateRequests, reloads);
    await page.clock.runFor(1);
    await until(() => view.stateRequests === reloads + 1, 'the reload 700 ms later');
  }
  const reloads = view.stateRequests;
  await page.getByRole('button', { name: 'Reset Stale Permission' }).click();
  await noticeShown(view, 'Cleared stale Accessibility entry and opened Settings. Toggle Orvit Desktop on.');
  assert.equal(view.calls.at(-1).path, '/local/permissions/reset-accessibility');
  await page.clock.runFor(899);
  assert.equal(view.stateRequests, reloads);
  await page.clock.runFor(1);
  await until(() => view.stateRequests === reloads + 1, 'the reload 900 ms later');

  view.respond = () => ({ status: 500, json: { error: 'Could not open Settings' } });
  await page.locator('[data-perm="open_mic_settings"]').click();
  await noticeShown(view, 'Could not open Settings');

  await view.sendEvent('state', edited(signedIn, { permissions: { microphone: 'granted', systemAudio: 'ready', accessibility: 'granted', platform: 'macos' } }));
  assert.equal(await page.locator('#st-perm-mic').innerText(), 'Granted');
  assert.equal(await page.getByRole('button', { name: 'Grant' }).isVisible(), false);
  assert.equal(await page.locator('#nav-perm-dot').isVisible(), false);
  assert.equal(await page.locator('#st-perm-ax').innerText(), 'Granted \u00b7 Auto-paste active across apps');
  await page.close();
});

test('on Linux the rows say what the machine has, in Linux words, without the buttons that mean nothing there', async () => {
  const linux = (permissions, inputDevices) =>
    edited(signedIn, { inputDevices, permissions: { microphone: 'granted', platform: 'linux', ...permissions } });
  const view = await openApp(linux({ systemAudio: 'ready', accessibility: 'granted' }, ['Built-in Audio']));
  const page = view.page;
  await page.getByRole('button', { name: 'Settings' }).click();
  const rows = () => Promise.all(['#st-perm-mic', '#st-perm-sys', '#st-perm-ax'].map((s) => page.locator(s).innerText()));
  const cases = [
    [{ systemAudio: 'ready', accessibility: 'granted' }, ['Built-in Audio'], ['Granted', 'Ready (PulseAudio monitor of the default output)', 'Available']],
    [{ systemAudio: 'needs_permission', accessibility: 'no_display' }, [], ['No microphone', 'Unavailable', 'No display']],
    [{ systemAudio: 'ready', accessibility: 'wayland' }, ['USB Mic'], ['Granted', 'Ready (PulseAudio monitor of the default output)', 'Not available on Wayland']],
    [{ systemAudio: 'needs_permission', accessibility: 'needs_permission' }, ['USB Mic'], ['Granted', 'Unavailable', 'Not available (no XTest or XInput 2.1)']],
  ];
  for (const [permissions, devices, expected] of cases) {
    await view.sendEvent('state', linux(permissions, devices));
    assert.deepEqual(await rows(), expected, JSON.stringify([permissions, devices]));
    for (const name of ['Grant', 'Open Accessibility Settings', 'Reset Stale Permission']) {
      assert.equal(await page.getByRole('button', { name, exact: true }).isVisible(), false, name);
    }
    assert.equal(await page.getByRole('button', { name: 'Open Settings', exact: true }).count(), 2);
  }
  const text = await page.locator('#view-settings').innerText();
  for (const words of ['Auto-paste (X11 input)', 'Keep running in the tray when the window closes', 'only the tray timer']) {
    assert.ok(text.includes(words), words);
  }
  for (const words of [/menu bar/i, /CoreAudio/, /Accessibility/, /FaceTime|Safari|Voice Memos/, /System Settings/]) {
    assert.doesNotMatch(text, words);
  }
  await page.close();
});

test('the level check starts the meter test and the bar follows "levels"', async () => {
  const view = await openApp(signedIn);
  await view.page.getByRole('button', { name: 'Settings' }).click();
  const fill = view.page.locator('#st-level-fill');
  await view.page.getByRole('button', { name: 'Check level' }).click();
  await toastShown(view, 'Speak now (testing mic for 6s)');
  assert.deepEqual(JSON.parse(view.calls[0].body), { action: 'test_audio_meters' });
  for (const [mic, width] of [
    [0, '4%'],
    [0.031, '4%'],
    [0.046, '5%'],
    [0.5, '50%'],
    [1.7, '100%'],
  ]) {
    await view.sendEvent('levels', { bars: [], mic, sys: 0 });
    assert.equal(await fill.evaluate((bar) => bar.style.width), width, String(mic));
  }
  await view.sendEvent('levels', { bars: [], sys: 0.2 });
  assert.equal(await fill.evaluate((bar) => bar.style.width), '100%', 'no mic level leaves the bar');
  await view.page.close();
});

test('the server URL field keeps what is typed while states arrive; Save sends it; sign out', async () => {
  const view = await openApp(withConfig({ serverUrl: '' }));
  await view.page.getByRole('button', { name: 'Settings' }).click();
  const field = view.page.locator('#st-server');
  assert.equal(await field.inputValue(), 'https://cloud.orvit.example');
  assert.equal(await field.getAttribute('placeholder'), 'https://cloud.orvit.example');
  await field.fill('https://orvit.acme');
  await view.sendEvent('state', withConfig({ serverUrl: 'https://other.example' }));
  assert.equal(await field.inputValue(), 'https://orvit.acme');
  await field.press('End');
  await field.pressSequentially('.test ');
  assert.deepEqual(await savedBy(view, () => field.press('Enter'), 'Server URL saved'), { serverUrl: 'https://orvit.acme.test ' });
  await view.page.locator('#st-signout').focus();
  await view.sendEvent('state', withConfig({ serverUrl: 'https://other.example' }));
  assert.equal(await field.inputValue(), 'https://other.example');

  assert.equal(await view.page.locator('#st-account-email').innerText(), 'test@example.com');
  view.respond = () => ({ status: 500, json: { error: 'Failed' } });
  await view.page.getByRole('button', { name: 'Sign out' }).click();
  await until(() => view.callsTo('/local-api/auth/logout').length === 1, 'the logout');
  await until(async () => (await view.page.getByRole('button', { name: 'Sign out' }).isEnabled()) || undefined, 'the button back');
  assert.equal(await view.page.locator('#notice').isVisible(), false, 'a failed sign-out shows nothing');
  view.respond = () => ({ json: { ok: true } });
  view.state.current = edited(suite.base, { authenticated: false });
  await view.page.getByRole('button', { name: 'Sign out' }).click();
  await until(() => view.page.locator('#welcome').isVisible(), 'the welcome screen');
  await view.page.close();
});

test('a server URL the runtime refuses shows its error by the field and is not called saved', async () => {
  const view = await openApp(signedIn);
  await view.page.getByRole('button', { name: 'Settings' }).click();
  const field = view.page.locator('#st-server');
  const error = view.page.locator('#st-server-error');
  view.respond = () => ({ status: 400, json: { error: 'Server URL must start with http:// or https://' } });
  await field.fill('javascript:alert(1)');
  await field.press('Enter');
  await until(() => error.isVisible(), 'the error by the field');
  assert.equal(await error.innerText(), 'Server URL must start with http:// or https://');
  assert.equal(await view.page.locator('#toast').isVisible(), false, 'no "Server URL saved"');
  // A good one is saved and the error goes.
  view.respond = () => ({ json: { ok: true } });
  await field.fill('https://orvit.acme');
  await field.press('Enter');
  await toastShown(view, 'Server URL saved');
  assert.equal(await error.isVisible(), false);
  await view.page.close();
});

test('the test pad button follows any capture; the pad takes dictated text', async () => {
  const capturing = edited(signedIn, { pillState: { ...signedIn.pillState, capturing: true, visible: true } });
  const view = await openApp(signedIn);
  await view.page.getByRole('button', { name: 'Dictation' }).click();
  const testButton = view.page.locator('#dc-test');
  assert.equal(await testButton.innerText(), 'Test dictation');
  // A capture started with the hotkey turns the button into "Finish dictation".
  await view.sendEvent('state', capturing);
  assert.equal(await testButton.innerText(), 'Finish dictation');
  assert.match(await testButton.getAttribute('class'), /capturing/);
  view.state.current = capturing;
  const answer = held();
  view.respond = () => answer.promise;
  await testButton.click();
  await until(async () => (await testButton.innerText()) === 'Transcribing...', 'the busy text');
  view.state.current = signedIn;
  answer.release({ json: { ok: true } });
  await until(async () => (await testButton.innerText()) === 'Test dictation', 'the button after the commit');
  view.respond = () => ({ json: { ok: true } });
  await testButton.click();
  await until(() => view.calls.length === 2, 'the start');
  assert.deepEqual(
    view.calls.map((c) => JSON.parse(c.body)),
    [{ action: 'commit' }, { action: 'start_test' }],
  );

  const pad = view.page.locator('#dc-pad');
  const cases = [
    [{ pasted: true, sandboxOnly: true, text: 'Hello there' }, 'Hello there'],
    [{ pasted: false, sandboxOnly: false, text: 'not focused' }, 'Hello there'],
    [{ pasted: true, sandboxOnly: true, text: '' }, 'Hello there'],
    [{ pasted: true, sandboxOnly: true, text: 'again' }, 'Hello there again'],
  ];
  for (const [data, expected] of cases) {
    await view.sendEvent('dictation', data);
    assert.equal(await pad.inputValue(), expected, JSON.stringify(data));
  }
  await pad.fill('typed   ');
  await pad.focus();
  await view.sendEvent('dictation', { pasted: true, sandboxOnly: false, text: 'pasted elsewhere' });
  assert.equal(await pad.inputValue(), 'typed   ');
  await view.sendEvent('dictation', { pasted: false, sandboxOnly: false, text: 'copied' });
  assert.equal(await pad.inputValue(), 'typed copied');
  await view.page.close();
});

test('custom vocabulary: Enter adds a term, the mark removes one; recent dictations copy', async () => {
  const view = await openApp(
    edited(signedIn, {
      glossary: [{ id: 'g/1', term: 'Kubernetes' }],
      dictationHistory: [
        { text: 'Ship it <today>', createdAt: '2025-03-01T09:00:00Z', targetApp: 'Firefox' },
        { text: 'Second', createdAt: '2025-03-01T08:00:00Z', targetApp: '' },
      ],
    }),
  );
  await view.page.getByRole('button', { name: 'Dictation' }).click();
  const input = view.page.locator('#dc-vocab');
  await input.fill('   ');
  await input.press('Enter');
  assert.equal(view.calls.length, 0);
  await input.fill('  DIFC ');
  await input.press('Enter');
  await toastShown(view, "Added 'DIFC'");
  assert.equal(view.calls[0].body, '{"term":"DIFC"}');
  assert.equal(await input.inputValue(), '');

  const removal = held();
  view.respond = () => removal.promise;
  await view.page.getByRole('button', { name: 'Remove Kubernetes' }).click();
  await until(() => view.calls.length === 2, 'the removal');
  assert.deepEqual([view.calls[1].method, view.calls[1].url.pathname], ['DELETE', '/local-api/glossary/g%2F1']);
  assert.equal(await view.page.locator('.chip.term').evaluate((chip) => getComputedStyle(chip).opacity), '0.45');
  view.state.current = edited(signedIn, { glossary: [] });
  removal.release({ json: { ok: true } });
  await toastShown(view, 'Removed term');
  assert.equal(await view.page.locator('#dc-vocab-chips').innerText(), 'No custom terms added yet.');

  const rows = view.page.locator('.history-row');
  assert.equal(await rows.count(), 0, 'the reloaded state has no dictations');
  await view.sendEvent('state', edited(signedIn, { dictationHistory: [{ text: 'Ship it <today>', createdAt: '2025-03-01T09:00:00Z', targetApp: 'Firefox' }] }));
  assert.equal((await rows.first().locator('.card-sub').innerText()).replace(/\s/g, ' '), 'Mar 1, 2025 \u00b7 10:00 AM \u00b7 Firefox');
  view.respond = () => ({ json: { ok: true } });
  await rows.first().getByRole('button', { name: 'Copy' }).click();
  await toastShown(view, 'Copied to clipboard');
  assert.deepEqual(JSON.parse(view.calls.at(-1).body), { action: 'copy', text: 'Ship it <today>' });
  view.respond = () => ({ status: 500, json: { error: 'Clipboard unavailable' } });
  await rows.first().getByRole('button', { name: 'Copy' }).click();
  await until(async () => (await rows.first().getByRole('button', { name: 'Copy' }).isEnabled()) || undefined, 'the button back');
  assert.equal(await view.page.locator('#notice').isVisible(), false);
  await view.sendEvent('state', signedIn);
  assert.equal(await view.page.locator('#dc-history').innerText(), 'No dictations yet. Press Right Alt in any app to start speaking.');
  await view.page.close();
});
