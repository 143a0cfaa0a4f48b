// Starts what a page test needs: the real orvit-desktop (headless, its own data directory), optionally the fake
// cloud and the private PulseAudio daemon, and Debian's chromium through playwright-core. Paths come from CTest.
// Each test file starts one program and one browser; a request that leaves 127.0.0.1 fails the test.

import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const TIME_ZONE = 'Europe/Berlin';

function required(name) {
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

function readFirstLine(stream) {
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

// orvit-desktop with no display and a data directory of its own. With `cloudUrl` its settings point at that
// service; `signedIn` stores the fake cloud's test session. `pulse` starts the private sound server for it.
export async function startDesktop({ cloudUrl, signedIn = false, pulse = false } = {}) {
  const home = mkdtempSync(path.join(tmpdir(), 'orvit-pages-'));
  const config = {};
  if (cloudUrl) config.serverUrl = cloudUrl;
  if (signedIn) config.sessionToken = 'tok_test';
  writeFileSync(path.join(home, 'config.json'), JSON.stringify(config), { mode: 0o600 });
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
      if (child.exitCode === null) {
        child.kill('SIGKILL');
        await once(child, 'exit');
      }
      if (sound) sound.stop();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// The state snapshot a page starts from, as the running binary builds it. Until the binary serves
// "/local-api/state" (404), the snapshot of a fresh signed-out start in the same shape stands in for it.
export async function baseSnapshot(desktop) {
  const res = await fetch(`${desktop.base}/local-api/state`, { headers: { 'X-Orvit-Desktop-Token': desktop.token } });
  if (res.status === 404) return JSON.parse(readFileSync(path.join(HERE, 'fixtures', 'initial-state.json'), 'utf8'));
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

// Installs the fake clock on `page`, stopped: its timers run only through `page.clock.runFor`.
export async function pauseClock(page) {
  const start = new Date('2025-03-01T10:00:00Z');
  await page.clock.install({ time: start });
  await page.clock.pauseAt(new Date(start.getTime() + 1000));
}

// Opens one page of `desktop` in `context` and returns {page, calls, respond, sendEvent, callsTo}. The state
// request is answered with `snapshot()` (read at each request); other calls to the local API are recorded in
// `calls` and answered by `respond(call)` (default 200 {"ok":true}; it may return a promise to hold the answer,
// {status, json}, {status, text} or {abort: true}). With `realStream` the page keeps its own event source on the
// binary's stream; otherwise the test feeds events through `sendEvent`. `clock` stops the page's clock (pauseClock).
export async function openPage(context, desktop, name, { snapshot, realStream = false, respond, clock } = {}) {
  const page = await context.newPage();
  const view = {
    page,
    calls: [],
    respond: respond || (() => ({ json: { ok: true } })),
    callsTo: (pathname) => view.calls.filter((c) => c.path === pathname),
    async sendEvent(event, data) {
      const text = typeof data === 'string' ? data : JSON.stringify(data);
      await page.evaluate(([n, d]) => window.__orvitEmit(n, d), [event, text]);
    },
  };
  if (!realStream) await page.addInitScript(fakeEventSource);
  if (clock) await pauseClock(page);
  if (snapshot) {
    await page.route(`${desktop.base}/local-api/state`, (route) => route.fulfill({ json: snapshot() }));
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
      headers: request.headers(),
      body: request.postData(),
    };
    view.calls.push(call);
    const answer = await view.respond(call);
    if (answer.abort) return route.abort('connectionfailed');
    if (answer.text !== undefined) return route.fulfill({ status: answer.status || 200, body: answer.text });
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
// it, one browser and one context, and the binary's starting snapshot as `base`, then `prepare(suite)`; afterwards
// it checks that no request left 127.0.0.1 and stops everything. The returned object is filled in by the time the
// tests run.
export function pageSuite({ withCloud = false, prepare = () => {} } = {}) {
  const suite = {};
  before(async () => {
    if (withCloud) suite.cloud = await startFakeCloud();
    suite.desktop = await startDesktop({ cloudUrl: suite.cloud?.url });
    suite.browser = await launchBrowser();
    suite.context = await newContext(suite.browser);
    suite.base = await baseSnapshot(suite.desktop);
    prepare(suite);
  });
  after(async () => {
    try {
      assert.deepEqual(suite.context?.offsite, []);
    } finally {
      await suite.browser?.close();
      await suite.desktop?.stop();
      await suite.cloud?.stop();
    }
  });
  return suite;
}
