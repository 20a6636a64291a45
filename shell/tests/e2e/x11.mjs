// Drives the real program under its own Xvfb: start, find the window, grab pixels, close.
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';

const run = promisify(execFile);
export const BUILD = process.env.ZL_BUILD_DIR || fileURLToPath(new URL('../../../build', import.meta.url));
const XWIN = path.join(BUILD, 'shell/tests/e2e/xwin');

export async function startXvfb() {
  for (let attempt = 0; attempt < 20; attempt++) {
    const display = `:${200 + Math.floor(Math.random() * 500)}`;
    if (fs.existsSync(`/tmp/.X11-unix/X${display.slice(1)}`)) continue;
    const proc = spawn('Xvfb', [display, '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    for (let i = 0; i < 50; i++) {
      await sleep(100);
      if (fs.existsSync(`/tmp/.X11-unix/X${display.slice(1)}`)) return { display, stop: () => proc.kill() };
      if (proc.exitCode !== null) break;
    }
    proc.kill();
  }
  throw new Error('Xvfb did not start');
}

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// A fresh home for one test: profile, downloads and caches live under it.
export function freshHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-e2e-'));
  return {
    home,
    env: {
      HOME: home,
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_DOWNLOAD_DIR: path.join(home, 'Downloads'),
    },
  };
}

export function startApp(binary, display, env, args = []) {
  const proc = spawn(binary, args, {
    env: { ...process.env, ...env, DISPLAY: display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  proc.stdout.resume();
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal, stderr })));
  return { proc, exited, stderr: () => stderr };
}

export async function findWindow(display, title, timeoutMs = 30000) {
  const { stdout } = await run(XWIN, ['find', title, String(timeoutMs)], { env: { ...process.env, DISPLAY: display } });
  return stdout.trim();
}

export async function closeWindow(display, id) {
  await run(XWIN, ['close', id], { env: { ...process.env, DISPLAY: display } });
}

// A real mouse click at (x, y) of the window.
export async function click(display, id, x, y) {
  await run(XWIN, ['click', id, String(x), String(y)], { env: { ...process.env, DISPLAY: display } });
}

// The window's pixels as {width, height, at(x, y) -> [r, g, b]}.
export async function grab(display, id) {
  const file = path.join(os.tmpdir(), `zl-grab-${process.pid}-${Date.now()}.ppm`);
  await run(XWIN, ['grab', id, file], { env: { ...process.env, DISPLAY: display } });
  const buf = fs.readFileSync(file);
  fs.rmSync(file);
  const header = buf.subarray(0, 64).toString('latin1').match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  const [width, height, offset] = [Number(header[1]), Number(header[2]), header[0].length];
  return {
    width,
    height,
    buf,
    at(x, y) {
      const i = offset + (y * width + x) * 3;
      return [buf[i], buf[i + 1], buf[i + 2]];
    },
  };
}

// Polls grabs until `test(image)` holds; returns the last image either way.
export async function waitForPicture(display, id, test, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  let img;
  while (Date.now() < end) {
    img = await grab(display, id);
    if (test(img)) return { ok: true, img };
    await sleep(300);
  }
  return { ok: false, img };
}

// Closes the program's window the way a user would and waits for the process; kills it when
// it does not end within ten seconds.
export async function stopApp(display, app, title = 'Zandor Lab') {
  const id = await findWindow(display, title, 5000).catch(() => null);
  if (id) await closeWindow(display, id);
  const end = await Promise.race([app.exited, sleep(10000).then(() => null)]);
  if (!end) app.proc.kill();
  return end;
}
