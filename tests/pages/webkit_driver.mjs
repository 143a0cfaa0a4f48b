// WebKitGTK, the engine the windowed program shows its pages in, driven through Debian's WebKitWebDriver (package
// webkit2gtk-driver) over the W3C WebDriver protocol: MiniBrowser in automation mode on a private Xvfb. CTest gives
// MiniBrowser's path (ORVIT_MINIBROWSER); the driver is found on PATH (ORVIT_WEBKIT_DRIVER names another).

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:net';
import { TIME_ZONE, readFirstLine, required, until } from './harness.mjs';

// A private X server; it picks a free display number itself and tells it through -displayfd.
async function startXvfb() {
  const child = spawn('Xvfb', ['-displayfd', '1', '-nolisten', 'tcp', '-screen', '0', '1280x900x24'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const number = await readFirstLine(child.stdout);
  return { display: ':' + number.trim(), child };
}

// A port no one listens on at this moment. The driver takes it a moment later; startDriver tries again when another
// process was quicker.
async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGKILL');
  await once(child, 'exit');
}

// WebKitWebDriver on a free port of 127.0.0.1, answering its status request.
async function startDriver(env) {
  const binary = process.env.ORVIT_WEBKIT_DRIVER || 'WebKitWebDriver';
  for (let attempt = 1; ; attempt += 1) {
    const port = await freePort();
    const child = spawn(binary, [`--port=${port}`, '--host=local'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let failure = null;
    child.on('error', (err) => {
      const hint = 'scripts/install-deps.sh --test installs webkit2gtk-driver';
      failure = new Error(`${binary} did not start (${hint}): ${err.message}`);
    });
    let log = '';
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => (log += chunk));
    const up = await until(async () => {
      if (failure) throw failure;
      if (child.exitCode !== null || child.signalCode !== null) return 'exited';
      try {
        const res = await fetch(`http://127.0.0.1:${port}/status`);
        return res.ok ? 'ready' : undefined;
      } catch (_) {
        return undefined;
      }
    }, 'WebKitWebDriver to listen', 30000);
    if (up === 'ready') return { port, child };
    if (attempt === 3) throw new Error(`WebKitWebDriver exited on three ports:\n${log}`);
  }
}

// One WebDriver session of MiniBrowser. `command` sends a W3C command and returns its value, or throws the
// driver's error (its W3C error code in `code`).
export async function startWebKit() {
  const xvfb = await startXvfb();
  const env = { ...process.env, DISPLAY: xvfb.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1', TZ: TIME_ZONE };
  delete env.WAYLAND_DISPLAY;
  let driver = null;
  try {
    driver = await startDriver(env);
    const base = `http://127.0.0.1:${driver.port}`;
    const request = async (method, path, body) => {
      const res = await fetch(base + path, {
        method,
        headers: { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const answer = await res.json();
      if (!res.ok) {
        const failure = new Error(`WebDriver ${method} ${path}: ${answer.value?.error}: ${answer.value?.message}`);
        failure.code = answer.value?.error;
        throw failure;
      }
      return answer.value;
    };
    const session = await request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: required('ORVIT_MINIBROWSER'), args: ['--automation'] },
        },
      },
    });
    const prefix = `/session/${session.sessionId}`;
    return {
      command: (method, path, body) => request(method, prefix + path, body),
      async close() {
        try {
          await request('DELETE', prefix);
        } finally {
          await stopChild(driver.child);
          await stopChild(xvfb.child);
        }
      },
    };
  } catch (err) {
    await stopChild(driver?.child);
    await stopChild(xvfb.child);
    throw err;
  }
}
