// Starts what a page test needs: the real orvit-desktop (headless, its own data directory), optionally the fake
// cloud and the private PulseAudio daemon, and Debian's chromium through playwright-core. Paths come from CTest.
// Each test file starts one program and one browser; a request that leaves 127.0.0.1 fails the test.

import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const TIME_ZONE = 'Europe/Berlin';

export function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the tests run through CTest, which sets it)`);
  return value;
}

// Polls `probe` every 25 ms until it returns a value other than undefined, or fails after `limitMs`.
export async function until(probe, what, limitMs = 10000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await probe();
    if (value !== undefined && value !== false) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// The first line `stream` gives; fails when it ends before one.
export function readFirstLine(stream) {
  return new Promise((resolve, reject) => {
    let text = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) resolve(text.slice(0, end));
    });
    stream.on('end', () => reject(new Error('no output before exit')));
  });
}

// The fake cloud service as its own process; `url` is its base URL.
export async function startFakeCloud() {
  const child = spawn(required('ORVIT_FAKE_CLOUD_BINARY'), [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await readFirstLine(child.stdout);
  return {
    url,
    async stop() {
      child.kill('SIGTERM');
      if (child.exitCode === null) await once(child, 'exit');
    },
  };
}

// The private PulseAudio daemon of scripts/pulse-test-daemon.sh; `server` is the PULSE_SERVER value.
export function startPulse(dir) {
  const script = required('ORVIT_PULSE_DAEMON_SCRIPT');
  const server = execFileSync(script, ['start', dir], { encoding: 'utf8' }).trim();
  return { server, stop: () => execFileSync(script, ['stop', dir]) };
}

function readInstance(home) {
  try {
    return JSON.parse(readFileSync(path.join(home, 'instance.json'), 'utf8'));
  } catch (_) {
    return undefined;
  }
}

// Places a finished recording that waits for its upload in the spool of `home`: `seconds` of a quiet stereo
// 16 kHz WAV with its metadata, as a stop while signed out leaves it.
export function placePendingRecording(home, { sessionId, title, seconds = 2 }) {
  const spool = path.join(home, 'spool');
  mkdirSync(spool, { recursive: true, mode: 0o700 });
  const wav = wavOf16kHz(2, seconds);
  for (let i = 44; i + 1 < wav.length; i += 2) wav.writeInt16LE(Math.round(3000 * Math.sin(i / 40)), i);
  writeFileSync(path.join(spool, `${sessionId}.wav`), wav);
  const meta = {
    sessionId,
    title,
    providerName: 'Zoom',
    createdAt: '2026-01-01T00:00:00+00:00',
    updatedAt: '2026-01-01T00:00:00+00:00',
    sampleRateHz: 16000,
    channels: 2,
    status: 'pending_upload',
    retryCount: 0,
    lastError: null,
    remoteTranscriptId: null,
    liveNotes: '',
    stagedUploadId: null,
    stagedByteCursor: 0,
    stagedChunkIndex: 0,
  };
  writeFileSync(path.join(spool, `${sessionId}.meta.json`), JSON.stringify(meta));
}

// orvit-desktop with no display and a data directory of its own. With `cloudUrl` its settings point at that
// service; `signedIn` stores the fake cloud's test session, `sessionToken` any other (one the service does not
// know, for a sign-in that has expired). `pulse` starts the private sound server for it. `pending` lists
// recordings ({sessionId, title}) that wait in the spool from an earlier run.
export async function startDesktop({ cloudUrl, signedIn = false, sessionToken, pulse = false, pending = [] } = {}) {
  const home = mkdtempSync(path.join(tmpdir(), 'orvit-pages-'));
  const config = {};
  if (cloudUrl) config.serverUrl = cloudUrl;
  if (signedIn) config.sessionToken = 'tok_test';
  if (sessionToken) config.sessionToken = sessionToken;
  writeFileSync(path.join(home, 'config.json'), JSON.stringify(config), { mode: 0o600 });
  for (const recording of pending) placePendingRecording(home, recording);
  const env = { ...process.env, ORVIT_DESKTOP_HOME: home };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const sound = pulse ? startPulse(path.join(home, 'pulse')) : null;
  if (sound) env.PULSE_SERVER = sound.server;
  const log = openSync(path.join(home, 'desktop.log'), 'a', 0o600);
  const child = spawn(required('ORVIT_DESKTOP_BINARY'), [], { env, stdio: ['ignore', log, log] });
  const instance = await until(() => {
    if (child.exitCode !== null) throw new Error('orvit-desktop exited:\n' + readFileSync(path.join(home, 'desktop.log'), 'utf8'));
    const record = readInstance(home);
    return record && record.pid === child.pid ? record : undefined;
  }, 'the instance record of orvit-desktop', 30000);
  const base = `http://127.0.0.1:${instance.port}`;
  return {
    home,
    port: instance.port,
    token: instance.uiToken,
    base,
    pageUrl: (page) => `${base}/${page}?token=${instance.uiToken}`,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGKILL');
        await once(child, 'exit');
      } else {
        // It ended before the tests were done: its log tells why.
        process.stderr.write(`orvit-desktop ended early (${child.exitCode ?? child.signalCode}):\n`);
        process.stderr.write(readFileSync(path.join(home, 'desktop.log'), 'utf8'));
      }
      if (sound) sound.stop();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// The state snapshot a page starts from, as the running binary builds it.
export async function baseSnapshot(desktop) {
  const res = await fetch(`${desktop.base}/local-api/state`, { headers: { 'X-Orvit-Desktop-Token': desktop.token } });
  if (!res.ok) throw new Error(`GET /local-api/state answered ${res.status}`);
  return res.json();
}

// One headless chromium from Debian, in a fixed time zone.
export async function launchBrowser() {
  const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  return chromium.launch({
    executablePath: process.env.ORVIT_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: asRoot ? ['--no-sandbox'] : [],
    env: { ...process.env, TZ: TIME_ZONE },
  });
}

// A fresh browser context whose requests may reach 127.0.0.1 only; `offsite` lists any that tried otherwise.
export async function newContext(browser, options = {}) {
  const context = await browser.newContext({ timezoneId: TIME_ZONE, locale: 'en-US', ...options });
  // A control that never becomes usable fails its test after the 10 s that the tests' other waits allow (a busy
  // machine can take seconds to lay out a page), not after playwright's 30 s.
  context.setDefaultTimeout(10000);
  const offsite = [];
  await context.route(
    (url) => url.hostname !== '127.0.0.1',
    (route) => {
      offsite.push(route.request().url());
      return route.abort('blockedbyclient');
    },
  );
  context.offsite = offsite;
  return context;
}

// In place of the page's event source: a stand-in the test drives, so any event the runtime could send can be
// fed at a chosen moment. `window.__orvitStreams` lists every stream the page opened.
function fakeEventSource() {
  const streams = [];
  class FakeEventSource extends EventTarget {
    constructor(url) {
      super();
      this.url = String(url);
      this.readyState = 1;
      streams.push(this);
    }
    close() {
      this.readyState = 2;
    }
  }
  FakeEventSource.CONNECTING = 0;
  FakeEventSource.OPEN = 1;
  FakeEventSource.CLOSED = 2;
  window.EventSource = FakeEventSource;
  window.__orvitStreams = streams;
  window.__orvitEmit = (name, data) => {
    const open = streams.filter((s) => s.readyState !== 2);
    if (!open.length) throw new Error('the page has no open stream');
    open[open.length - 1].dispatchEvent(new MessageEvent(name, { data }));
  };
}

// Installs the fake clock on `page`, stopped at `start` plus one second: its timers run only through
// `page.clock.runFor`.
export async function pauseClock(page, start = new Date('2025-03-01T10:00:00Z')) {
  await page.clock.install({ time: start });
  await page.clock.pauseAt(new Date(start.getTime() + 1000));
}

// Opens one page of `desktop` in `context` and returns {page, calls, respond, sendEvent, callsTo, stateRequests}.
// The state request is answered with `snapshot()` (read at each request, counted in `stateRequests`); other calls
// to the local API are recorded in `calls` ({method, path, url, headers, body, bodyBuffer}) and answered by
// `respond(call)` (default 200 {"ok":true}; it may return a promise to hold the answer, {status, json},
// {status, text}, {status, body, contentType, headers} or {abort: true}). With `realStream` the page keeps its own event
// source on the binary's stream; otherwise the test feeds events through `sendEvent`. `clock` stops the page's
// clock (pauseClock): true, or the Date to stop it at.
export async function openPage(context, desktop, name, { snapshot, realStream = false, respond, clock } = {}) {
  const page = await context.newPage();
  const view = {
    page,
    calls: [],
    respond: respond || (() => ({ json: { ok: true } })),
    stateRequests: 0,
    callsTo: (pathname) => view.calls.filter((c) => c.path === pathname),
    async sendEvent(event, data) {
      const text = typeof data === 'string' ? data : JSON.stringify(data);
      await page.evaluate(([n, d]) => window.__orvitEmit(n, d), [event, text]);
    },
  };
  if (!realStream) await page.addInitScript(fakeEventSource);
  if (clock) await pauseClock(page, clock === true ? undefined : clock);
  if (snapshot) {
    await page.route(`${desktop.base}/local-api/state`, (route) => {
      view.stateRequests += 1;
      return route.fulfill({ json: snapshot() });
    });
  }
  const isLocalCall = (url) =>
    url.origin === desktop.base &&
    /^\/local(-api)?\//.test(url.pathname) &&
    url.pathname !== '/local-api/state' &&
    url.pathname !== '/local-api/events';
  await page.route(isLocalCall, async (route) => {
    const request = route.request();
    const call = {
      method: request.method(),
      path: new URL(request.url()).pathname,
      url: new URL(request.url()),
      headers: request.headers(),
      body: request.postData(),
      bodyBuffer: request.postDataBuffer(),
    };
    view.calls.push(call);
    const answer = await view.respond(call);
    if (answer.abort) return route.abort('connectionfailed');
    if (answer.text !== undefined) return route.fulfill({ status: answer.status || 200, body: answer.text });
    if (answer.body !== undefined) {
      const { status = 200, body, contentType, headers } = answer;
      return route.fulfill({ status, body, contentType, headers });
    }
    return route.fulfill({ status: answer.status || 200, json: answer.json });
  });
  await page.goto(desktop.pageUrl(name));
  if (!realStream) {
    await until(() => page.evaluate(() => window.__orvitStreams.length > 0), 'the page to open its stream');
  }
  return view;
}

// A promise with its resolve function, to hold an answer until the test lets it go.
export function held() {
  let release;
  const promise = new Promise((resolve) => {
    release = resolve;
  });
  return { promise, release };
}

// A deep copy of `base` with the top-level keys of `changes` replaced.
export function edited(base, changes) {
  return { ...structuredClone(base), ...structuredClone(changes) };
}

// The set-up every test file shares: before its tests, the fake cloud (with `withCloud`), orvit-desktop pointing at
// it (`signedIn`: with the fake cloud's test session), one browser and one context (or, with `engine`, what that
// factory starts, as `suite.engine`: see engines.mjs; `desktop` adds options of startDesktop), and the binary's
// starting snapshot as `base`, then
// `prepare(suite)`; afterwards it checks that no request left 127.0.0.1 and stops everything. The returned object
// is filled in by the time the tests run.
export function pageSuite({ withCloud = false, signedIn = false, engine = null, prepare = () => {}, desktop = {} } = {}) {
  const suite = {};
  before(async () => {
    if (withCloud) suite.cloud = await startFakeCloud();
    suite.desktop = await startDesktop({ cloudUrl: suite.cloud?.url, signedIn, ...desktop });
    if (engine) {
      suite.engine = await engine();
    } else {
      suite.browser = await launchBrowser();
      suite.context = await newContext(suite.browser);
    }
    suite.base = await baseSnapshot(suite.desktop);
    prepare(suite);
  });
  after(async () => {
    try {
      assert.deepEqual((suite.context ?? suite.engine)?.offsite, []);
    } finally {
      await (suite.browser ?? suite.engine)?.close();
      await suite.desktop?.stop();
      await suite.cloud?.stop();
    }
  });
  return suite;
}

// The main page of `suite.desktop`; `view.state.current` is what the state request answers from then on.
export async function openApp(suite, snapshot, options = {}) {
  const state = { current: snapshot };
  const view = await openPage(suite.context, suite.desktop, 'app', { snapshot: () => state.current, ...options });
  view.state = state;
  return view;
}

// `base` signed in as the fake cloud's test user, with two workspaces, the first one active.
export function signedInSnapshot(base, changes = {}) {
  return edited(base, {
    authenticated: true,
    user: { email: 'test@example.com', name: 'Test User' },
    orgs: [
      { id: 'org_1', name: 'Acme' },
      { id: 'org_2', name: '' },
    ],
    config: { ...base.config, activeOrgId: 'org_1', userEmail: 'test@example.com' },
    ...changes,
  });
}

// Waits until the toast shows `text`.
export function toastShown(view, text) {
  return until(async () => (await view.page.locator('#toast').isVisible()) && (await view.page.locator('#toast').innerText()) === text, `the toast "${text}"`);
}

// Waits until the notice bar shows `text`.
export function noticeShown(view, text) {
  return until(async () => (await view.page.locator('#notice').isVisible()) && (await view.page.locator('#notice-text').innerText()) === text, `the notice "${text}"`);
}

// Opens `record` in the detail view as a "navigate" event does, answering its request with `record`.
export async function openRecord(view, record) {
  const previous = view.respond;
  const path = '/local-api/transcripts/' + encodeURIComponent(record.id);
  view.respond = (call) => (call.method === 'GET' && call.url.pathname === path ? { json: record } : previous(call));
  await view.sendEvent('navigate', { page: 'meeting', transcriptId: record.id });
  await until(
    () => view.page.evaluate((id) => loadingDetailId === null && currentTx && currentTx.id === id, record.id),
    `the record ${record.id}`,
  );
  view.respond = previous;
}

// The answer to an audio request for `bytes`, honouring its byte range as a media server does, so that the
// player can seek.
export function audioAnswer(call, bytes) {
  const match = /^bytes=(\d+)-(\d*)$/.exec(call.headers.range || '');
  if (!match) return { body: bytes, contentType: 'audio/wav', headers: { 'Accept-Ranges': 'bytes' } };
  const start = Number(match[1]);
  const end = match[2] ? Math.min(Number(match[2]), bytes.length - 1) : bytes.length - 1;
  return {
    status: 206,
    body: bytes.subarray(start, end + 1),
    contentType: 'audio/wav',
    headers: { 'Accept-Ranges': 'bytes', 'Content-Range': `bytes ${start}-${end}/${bytes.length}` },
  };
}

// A mono 16 kHz WAV of `seconds` of silence, for the audio player.
export function silentWav(seconds) {
  return wavOf16kHz(1, seconds);
}

// A 16-bit 16 kHz PCM WAV of `channels` and `seconds`, its samples all zero.
function wavOf16kHz(channels, seconds) {
  const blockAlign = 2 * channels;
  const data = 16000 * blockAlign * seconds;
  const wav = Buffer.alloc(44 + data);
  wav.write('RIFF', 0);
  wav.writeUInt32LE(36 + data, 4);
  wav.write('WAVEfmt ', 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(channels, 22);
  wav.writeUInt32LE(16000, 24);
  wav.writeUInt32LE(16000 * blockAlign, 28);
  wav.writeUInt16LE(blockAlign, 32);
  wav.writeUInt16LE(16, 34);
  wav.write('data', 36);
  wav.writeUInt32LE(data, 40);
  return wav;
}

// The snapshot's record of a recording meeting ("activeMeeting"), with `changes`.
export function recordingMeeting(changes = {}) {
  return {
    sessionId: 'mtg_0123456789ab',
    remoteTranscriptId: null,
    title: 'Standup',
    providerName: 'Zoom',
    appName: 'zoom',
    paused: false,
    elapsedSeconds: 125,
    hasLoopback: true,
    liveNotes: '',
    ...changes,
  };
}
