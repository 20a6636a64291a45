// Drives the real program under its own Xvfb: start, find the window, grab pixels, close.
import { spawn, execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';

const run = promisify(execFile);
export const BUILD = process.env.ZL_BUILD_DIR || fileURLToPath(new URL('../../../build', import.meta.url));
const XWIN = path.join(BUILD, 'shell/tests/e2e/xwin');

export async function startXvfb({ width = 1920, height = 1080 } = {}) {
  for (let attempt = 0; attempt < 20; attempt++) {
    const display = `:${200 + Math.floor(Math.random() * 500)}`;
    if (fs.existsSync(`/tmp/.X11-unix/X${display.slice(1)}`)) continue;
    const proc = spawn('Xvfb', [display, '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], { stdio: 'ignore' });
    for (let i = 0; i < 50; i++) {
      await sleep(100);
      if (fs.existsSync(`/tmp/.X11-unix/X${display.slice(1)}`)) return { display, stop: () => proc.kill() };
      if (proc.exitCode !== null) break;
    }
    proc.kill();
  }
  throw new Error('Xvfb did not start');
}

// A window manager on the display, so that the program's window is decorated and maximized as
// on a desktop. Resolves once it has announced itself on the root window.
export async function startWindowManager(display) {
  const proc = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  for (let i = 0; i < 50; i++) {
    await sleep(100);
    const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: { ...process.env, DISPLAY: display } })
      .catch(() => ({ stdout: '' }));
    if (/window id/.test(stdout)) return { stop: () => proc.kill() };
    if (proc.exitCode !== null) break;
  }
  proc.kill();
  throw new Error('openbox did not start');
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

// Keeps making and destroying small windows for `seconds`; resolves when done.
export async function churnWindows(display, seconds) {
  await run(XWIN, ['churn', String(seconds)], { env: { ...process.env, DISPLAY: display } });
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

// Writes a grabbed picture as a PNG (through ImageMagick) for people to look at.
export async function savePng(img, file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const ppm = file.replace(/\.png$/, '.ppm');
  fs.writeFileSync(ppm, img.buf);
  await run('convert', [ppm, file]);
  fs.rmSync(ppm);
}

// Distinct colours (in 16 levels per channel) in a picture: pictures bring many, the Lab's
// bare frame only a few greys and its purple.
export function colourfulness(img) {
  const seen = new Set();
  for (let y = 0; y < img.height; y += 3)
    for (let xx = 0; xx < img.width; xx += 3) {
      const [r, g, b] = img.at(xx, y);
      seen.add((r >> 4) * 256 + (g >> 4) * 16 + (b >> 4));
    }
  return seen.size;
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

// Keeps a screenshot of window `id` as DIR/PREFIX-NNN.png every `ms` until the returned
// function is called; that one waits for the last grab and keeps PREFIX-final.png.
export function shootEvery(display, id, dir, prefix, ms) {
  let on = true;
  const keep = (img, name) => execFileSync('convert', ['ppm:-', path.join(dir, `${prefix}-${name}.png`)], { input: img.buf });
  const loop = (async () => {
    for (let k = 0; on; k++) {
      const img = await grab(display, id).catch(() => null);
      if (img) keep(img, String(k).padStart(3, '0'));
      await sleep(ms);
    }
  })();
  return async (settle = 1500) => {
    on = false;
    await loop;
    await sleep(settle);
    keep(await grab(display, id), 'final');
  };
}
