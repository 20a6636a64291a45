// Drives the real program under its own Xvfb: start, find the window, grab pixels, close.
import { spawn, execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';

const run = promisify(execFile);

// Everything a test file makes (homes, input folders, grabs, the window manager's files) lives
// in one folder of its own, removed when the process ends; scripts/test.sh also points TMPDIR
// at a root of its own, which catches what the programs under test leave.
const RUN_DIR = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-e2e-'));
process.once('exit', () => fs.rmSync(RUN_DIR, { recursive: true, force: true }));

// A new folder for one test's files, removed with the others.
export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(RUN_DIR, prefix));
}

export const BUILD = process.env.ZL_BUILD_DIR || fileURLToPath(new URL('../../../build', import.meta.url));
const XWIN = path.join(BUILD, 'shell/tests/e2e/xwin');

// An X server of its own for one test run. Its display number is the first free one from a random
// start in 1000-1999, above the numbers people pick by hand. Xvfb takes the display's lock file
// (/tmp/.X<n>-lock) itself, atomically, and refuses a display that another server holds (also one
// whose socket lies in another mount namespace), so two runs never share a display: a refusal
// moves on to the next number. With -displayfd it writes its number once it accepts clients.
// -noreset: by default Xvfb resets itself whenever its last client leaves, and a client that
// connects during that reset is refused; so the window manager, started just as a first probe
// of the display ended, failed with "Failed to open the display" (3 of 400 starts under load).
export async function startXvfb({ width = 1920, height = 1080 } = {}) {
  const first = Math.floor(Math.random() * 1000);
  const refusals = [];
  for (let k = 0; k < 100; k++) {
    const n = 1000 + ((first + k) % 1000);
    if (fs.existsSync(`/tmp/.X${n}-lock`)) continue;
    const server = await xvfbOn(n, width, height);
    if (server.display) return server;
    refusals.push(`:${n} ${server.refused}`);
  }
  throw new Error(`Xvfb did not start: ${refusals.slice(-3).join('; ')}`);
}

// Resolves with {display, stop} once Xvfb accepts clients on :n, or with {refused} when it ends.
function xvfbOn(n, width, height) {
  return new Promise((resolve) => {
    const proc = spawn('Xvfb', [`:${n}`, '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset', '-displayfd', '3'],
      { stdio: ['ignore', 'pipe', 'pipe', 'pipe'] });
    let said = '';
    let errors = '';
    proc.stdout.on('data', (d) => (errors += d));
    proc.stderr.on('data', (d) => (errors += d));
    proc.stdio[3].on('data', (d) => {
      said += d;
      if (said.trim() === String(n)) {
        const stopped = new Promise((r) => proc.once('exit', r));
        resolve({ display: `:${n}`, stop: () => (proc.exitCode === null && proc.signalCode === null ? (proc.kill(), stopped) : stopped) });
      }
    });
    proc.on('error', (e) => resolve({ refused: e.message }));
    // 'close': after its last words are read.
    proc.on('close', (code, signal) => resolve({ refused: `${lastLines(errors, 3) || 'no output'} (${signal || `exit ${code}`})` }));
  });
}

// The last `n` lines a program wrote, on one line.
function lastLines(text, n) {
  return text.trim().split('\n').slice(-n).join(' | ');
}

// A window manager on the display, so that the program's window is decorated and maximized as
// on a desktop. Resolves once it has announced itself on the root window; when it ends before
// that or does not announce itself within 30 s, fails with what openbox said (its messages go
// to its standard output).
export async function startWindowManager(display) {
  const home = tempDir('openbox-');  // its log and settings
  const env = { ...process.env, DISPLAY: display, HOME: home, XDG_CACHE_HOME: path.join(home, 'cache'), XDG_CONFIG_HOME: path.join(home, 'config') };
  const proc = spawn('openbox', ['--sm-disable'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let said = '';
  proc.stdout.on('data', (d) => (said += d));
  proc.stderr.on('data', (d) => (said += d));
  // 'close': after its last words are read.
  const ended = new Promise((resolve) => proc.once('close', (code, signal) => resolve(signal || `exit ${code}`)));
  const end = Date.now() + 30000;
  while (proc.exitCode === null && proc.signalCode === null && Date.now() < end) {
    const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env }).catch(() => ({ stdout: '' }));
    if (/window id/.test(stdout)) return { stop: () => proc.kill() };
    await sleep(50);
  }
  const running = proc.exitCode === null && proc.signalCode === null;
  proc.kill();
  const how = await ended;
  const why = running ? 'it did not announce itself within 30 s' : how;
  throw new Error(`openbox did not start on ${display} (${why}): ${lastLines(said, 5) || 'it said nothing'}`);
}

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// A fresh home for one test: profile, downloads, caches and the sockets of its session (the
// sound server's among them) live under it.
export function freshHome() {
  const home = tempDir('home-');
  const runtime = path.join(home, 'run');
  fs.mkdirSync(runtime, { mode: 0o700 });
  return {
    home,
    env: {
      HOME: home,
      XDG_RUNTIME_DIR: runtime,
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
  // Waits for more than `n` ends of the page's web process, each as the program reports it:
  // a wait for the page can then fail at once instead of running out its time.
  const watchers = [];
  const lossLines = () => stderr.split('\n').filter((l) => PAGE_LOST.test(l));
  const pageLostMore = (n) => new Promise((resolve) => {
    watchers.push({ n, resolve });
    noteLosses();
  });
  function noteLosses() {
    const lines = lossLines();
    for (const w of watchers.filter((x) => lines.length > x.n)) {
      watchers.splice(watchers.indexOf(w), 1);
      w.resolve(lines.slice(w.n).map((l) => l.trim()).join('\n'));
    }
  }
  proc.stderr.on('data', (d) => {
    stderr += d;
    noteLosses();
  });
  proc.stdout.resume();
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal, stderr })));
  return { proc, exited, stderr: () => stderr, pageLost: pageLostMore(0), pageLostMore };
}

const PAGE_LOST = /the page's web process ended/;

// Waits for `promise`, but rejects at once with the program's message when the page process of
// `app` is lost meanwhile more than `expected` times (the losses a test causes itself).
export function orPageLost(app, promise, expected = 0) {
  return Promise.race([
    promise,
    app.pageLostMore(expected).then((lines) => {
      throw new Error(`the page process was lost${expected ? ` more often than the test ended it (${expected})` : ''}: ${lines}`);
    }),
  ]);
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
  const file = path.join(RUN_DIR, `grab-${Date.now()}-${Math.random().toString(36).slice(2)}.ppm`);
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

// What the screen shows, for a failure to report: the titled windows, a line each, and the
// whole screen kept as BUILD/e2e-failures/NAME.png (outside the run's folder, which goes at exit).
export async function describeScreen(display, name) {
  const env = { ...process.env, DISPLAY: display };
  const { stdout } = await run(XWIN, ['list'], { env }).catch((e) => ({ stdout: `(no list: ${e.message})` }));
  const file = path.join(BUILD, 'e2e-failures', `${name}-${Date.now()}.png`);
  const shot = await grab(display, 'root').then((img) => savePng(img, file)).then(() => file, (e) => `(no screenshot: ${e.message})`);
  return `windows on the screen:\n${stdout.trim()}\nscreen: ${shot}`;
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
// it does not end within ten seconds. Nothing to do when it has ended already.
export async function stopApp(display, app, title = 'Zandor Lab') {
  if (app.proc.exitCode !== null || app.proc.signalCode !== null) return app.exited;
  const id = await findWindow(display, title, 5000).catch(() => null);
  if (id) await closeWindow(display, id);
  const end = await Promise.race([app.exited, sleep(10000).then(() => null)]);
  if (!end) {
    app.proc.kill('SIGKILL');
    await app.exited;
  }
  return end;
}

export const PROGRAM = path.join(BUILD, 'zandor-lab');
// The program with the end-to-end site in its store instead of dist/ (e2e_main.cpp).
export const E2E_PROGRAM = path.join(BUILD, 'shell/tests/e2e/zandor-lab-e2e');

// One run of the program in an X server of its own, as every end-to-end test needs it:
//   await withApp({ ...options }, async ({ display, home, env, app, window }) => { ... });
// starts Xvfb (and openbox with `windowManager`), makes a fresh home (or takes `home`, a
// freshHome() of an earlier run, to start again on the same storage), starts the program and
// runs the body; afterwards, also when the body throws, closes the program as a user would,
// closes `server` and stops the window manager and the X server. A program that does not end
// with 0 at once when its window is closed (or that has ended otherwise) fails the run. Options:
//   program        E2E_PROGRAM (default) or PROGRAM, the real program
//   screen         {width, height} of the X screen (default 1920 × 1080)
//   windowManager  true: openbox manages the window (decorated, maximized)
//   server         an http server (upstream(), stepServer()) standing in for the members' service:
//                  ZL_E2E_UPSTREAM points at it
//   env            more environment, or a function (home) => environment
//   args           the program's arguments
//   expectPageLoss how many times the test itself ends the page process (default 0); the run
//                  fails at once with the program's message when the page process ends more often
// window() resolves with the X id of the program's window, once it is there.
export async function withApp(options, body) {
  const { program = E2E_PROGRAM, screen, windowManager = false, server, args = [], expectPageLoss = 0 } = options;
  const x = await startXvfb(screen);
  let wm = null;
  let app = null;
  try {
    if (windowManager) wm = await startWindowManager(x.display);
    const fresh = options.home || freshHome();
    const more = typeof options.env === 'function' ? options.env(fresh) : options.env;
    const env = { ...fresh.env, ...more };
    if (server) env.ZL_E2E_UPSTREAM = `http://127.0.0.1:${server.address().port}`;
    app = startApp(program, x.display, env, args);
    const window = () => findWindow(x.display, 'Zandor Lab');
    let result;
    try {
      const running = body({ display: x.display, home: fresh.home, fresh, env, app, window });
      result = await orPageLost(app, running, expectPageLoss);
    } catch (e) {
      // What the program said tells a stalled page from a lost one.
      const said = app.stderr().trim().split('\n').slice(-40).join('\n');
      if (said && e && typeof e.message === 'string') e.message += `\nthe program's last messages:\n${said}`;
      throw e;
    }
    // The program ends with 0 when its window is closed, at once: a close it ignores, or an
    // end of another kind, fails the run.
    const end = await stopApp(x.display, app);
    if (!end) throw new Error(`the program did not end within 10 s of its window being closed\n${app.stderr()}`);
    if (end.code !== 0 || end.signal) throw new Error(`the program ended with ${end.signal || `exit code ${end.code}`}\n${end.stderr}`);
    return result;
  } finally {
    if (app) await stopApp(x.display, app);
    if (server) server.close();
    if (wm) wm.stop();
    await x.stop();
  }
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
