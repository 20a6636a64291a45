// Memory of the page process while the Lab loads and exports photos, the way users take it: in
// the program's own WebKitGTK window (the end-to-end build), each batch is loaded from a folder
// through the window's folder picker and exported into a folder with "Anwenden", both with real
// clicks, one fresh program per batch. Printed for each batch: the resident memory of the page
// process (the program's WebKitWebProcess, summed) before the load, its peak while loading, at
// the start of the export, its peak during the export, right after it and 10 s later, the
// rises against the start of the export, the wall times and what was written.
// Batches (--only=NAME,…; all by default):
//   fifty    N × 24 MP JPEG (ZL_BENCH_PHOTOS, default 50)
//   p150     a 150 MP JPEG (14204 × 10652) and a 24 MP one
//   p199     a 199 MP JPEG (16288 × 12208, the largest size the Lab accepts and the GPU takes) and a 24 MP one
//   p268     a 268 MP grey PNG (16384 × 16384, 261 KB) and a 24 MP photo
//   gif      an animated GIF saved as .png: a 16384 × 16384 screen, 50 frames of 1 × 1, and a 24 MP photo
//   hostile  a JPEG of SOI and 20 MB of fill bytes, one of 4 million empty APP segments, and a 24 MP photo
//   hostile-files (each its own batch, each hostile file beside a good clip or a good photo):
//     clip-tracks   50 tracks of 1,999,999 samples each (19 KB)
//     clip-frags    50 fragments of 1,999,999 samples each (4 KB)
//     clip-pcm      PCM fragments of 2,000,000 frames each over the same bytes (8 KB)
//     clip-boxes    3.2 MB of 8-byte boxes
//     clip-deep     an MPEG-4 Part 2 clip with 50,000 nested boxes
//     clip-deep2    a clip with two sound descriptions and 100,000 nested boxes
//     clip-damaged  a clip whose movie box runs past the end of the file
//     photo-stray   a 201 MP JPEG with one stray byte before its frame header
//     photo-frame   a GIF (saved as .png) with a 1 × 1 screen whose first frame is 16384 × 12300
//     clip-good, photo-good   the good file alone, for reference
//   Their fixtures go into ZL_BENCH_DIR when set (default: the temporary folder's zl-memory-bench);
//   ZL_BENCH_SHOTS=DIR keeps a screenshot of the window after each load.
// Run after a build (cmake --build build), alone on the machine:
//   node bench/lab/memory-bench.mjs --fixtures
//   flock /tmp/zl-heavy.lock node bench/lab/memory-bench.mjs [--only=p150,gif] [--program=FILE]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

import { startXvfb, freshHome, startApp, stopApp, sleep, findWindow, orPageLost, grab, savePng } from '../../shell/tests/e2e/x11.mjs';
import { upstream, clickWhenArmed } from '../../shell/tests/e2e/upstream.mjs';
import { largeFrameGif, largeScreenGif } from '../../lab/test/fixtures/screen-gif.js';
import { deepClip, manyFragments, manyTracks, pcmFragments, tinyBoxes, truncatedMoov } from '../../lab/test/fixtures/hostile-clips.js';
import { findInTree, threadCpu } from './proc-figures.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

const COUNT = Number(process.env.ZL_BENCH_PHOTOS || 50);
const arg = (name) => {
  const a = process.argv.find((x) => x.startsWith(`--${name}=`));
  return a ? a.slice(name.length + 3) : null;
};
// --program=FILE: another build of the end-to-end program (e.g. one kept from before a change).
const PROGRAM = path.resolve(arg('program') || path.join(ROOT, 'build/shell/tests/e2e/zandor-lab-e2e'));
// The hostile files of the clip reader and the photo size check, one batch each.
const HOSTILE = {
  'clip-tracks': { material: 'video', make: () => manyTracks(50, 1999999), name: 'tracks.mp4' },
  'clip-frags': { material: 'video', make: () => manyFragments(50, 1999999), name: 'fragments.mp4' },
  'clip-pcm': { material: 'video', make: () => pcmFragments(100, 2000000), name: 'pcm.mov' },
  'clip-boxes': { material: 'video', make: () => tinyBoxes(3.2e6), name: 'boxes.mp4' },
  'clip-deep': { material: 'video', make: () => deepClip(50000, 'mp4v'), name: 'deep.mp4' },
  'clip-deep2': { material: 'video', make: () => deepClip(100000, 'two'), name: 'deep2.mov' },
  'clip-damaged': { material: 'video', make: () => truncatedMoov(1000), name: 'damaged.mp4' },
  'photo-stray': { material: 'photo', name: 'stray.jpg' },
  'photo-frame': { material: 'photo', make: () => largeFrameGif(1, 1, 16384, 12300), name: 'frame.png' },
  // The reference: the good files alone.
  'clip-good': { material: 'video', name: null },
  'photo-good': { material: 'photo', name: null },
};
const only = (arg('only') || 'fifty,p150,p199,p268,gif,hostile').split(',').flatMap((n) => (n === 'hostile-files' ? Object.keys(HOSTILE) : [n]));
const EX = { pfmt: 'jpg', quality: 90 };
if (!fs.existsSync(PROGRAM)) throw new Error(`${PROGRAM} is missing: build first (cmake --build build)`);

// --- fixtures, kept between runs
const DIR = process.env.ZL_BENCH_DIR ? path.resolve(process.env.ZL_BENCH_DIR) : path.join(os.tmpdir(), 'zl-memory-bench');

function crc32(buf) {
  let c = ~0;
  for (let i = 0; i < buf.length; i++) {
    c ^= buf[i];
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}
function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
// A grey 8-bit PNG of w × h, every row filter 0 and value 128.
function greyPng(w, h) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 0, 0, 0, 0], 8);
  const row = Buffer.alloc(w + 1, 128);
  row[0] = 0;
  const z = zlib.createDeflate({ level: 9 });
  const parts = [];
  z.on('data', (d) => parts.push(d));
  const done = new Promise((res) => z.on('end', res));
  for (let y = 0; y < h; y++) z.write(row);
  z.end();
  return done.then(() => Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), pngChunk('IHDR', ihdr),
    pngChunk('IDAT', Buffer.concat(parts)), pngChunk('IEND', Buffer.alloc(0))]));
}
function hostileJpegs(dir) {
  const ff = Buffer.alloc(2 + 20e6, 0xff);
  ff[1] = 0xd8;
  fs.writeFileSync(path.join(dir, 'fill.jpg'), ff);
  const seg = Buffer.alloc(2 + 16e6);
  seg.set([0xff, 0xd8]);
  for (let i = 2; i < seg.length; i += 4) seg.set([0xff, 0xe0, 0, 2], i);
  fs.writeFileSync(path.join(dir, 'segments.jpg'), seg);
}
const ffmpeg = (...a) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...a]);

// The hostile files, each in a folder with a good clip (2 s, H.264 and AAC) or a good 24 MP photo.
function hostileFixtures() {
  if (fs.existsSync(path.join(DIR, 'ready-hostile-files'))) return;
  const goods = path.join(DIR, 'goods');
  fs.mkdirSync(goods, { recursive: true });
  const clip = path.join(goods, 'z_good.mp4');
  const photo = path.join(goods, 'z_good.jpg');
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=s=640x360:r=30:d=2', '-f', 'lavfi', '-i', 'sine=f=440:d=2', '-c:v', 'libx264', '-bf', '0', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', clip);
  ffmpeg('-f', 'lavfi', '-i', 'gradients=s=6000x4000:n=4', '-frames:v', '1', '-q:v', '3', photo);
  for (const [name, h] of Object.entries(HOSTILE)) {
    const dir = path.join(DIR, name);
    fs.mkdirSync(dir, { recursive: true });
    const file = h.name && path.join(dir, h.name);
    if (!h.name) {
      // Only the good file.
    } else if (h.make) fs.writeFileSync(file, h.make());
    else {
      // A real 16384 × 12300 JPEG with one byte put in before its frame header.
      ffmpeg('-f', 'lavfi', '-i', 'color=c=gray:s=16384x12300', '-frames:v', '1', '-q:v', '5', file);
      const b = fs.readFileSync(file);
      let at = 2;
      while (!(b[at] === 0xff && b[at + 1] >= 0xc0 && b[at + 1] <= 0xc2)) at += 2 + b.readUInt16BE(at + 2);
      fs.writeFileSync(file, Buffer.concat([b.subarray(0, at), Buffer.from([0]), b.subarray(at)]));
    }
    fs.copyFileSync(h.material === 'video' ? clip : photo, path.join(dir, h.material === 'video' ? 'z_good.mp4' : 'z_good.jpg'));
  }
  fs.writeFileSync(path.join(DIR, 'ready-hostile-files'), '');
}

async function fixtures() {
  if (only.some((n) => HOSTILE[n])) hostileFixtures();
  if (!only.some((n) => !HOSTILE[n])) return;
  const p199 = path.join(DIR, 'p199');
  if (!fs.existsSync(path.join(p199, 'z_good.jpg'))) {
    fs.mkdirSync(p199, { recursive: true });
    // ffmpeg's JPEG encoder refuses this size: a quarter-size picture enlarged by vips.
    const small = path.join(p199, 'small.jpg');
    ffmpeg('-f', 'lavfi', '-i', 'gradients=s=4072x3052:n=4', '-frames:v', '1', '-q:v', '3', small);
    execFileSync('vips', ['resize', small, `${path.join(p199, 'big199.jpg')}[Q=90]`, '4']);
    fs.rmSync(small);
    if (fs.existsSync(path.join(DIR, 'fifty', 'IMG_01.jpg'))) fs.copyFileSync(path.join(DIR, 'fifty', 'IMG_01.jpg'), path.join(p199, 'z_good.jpg'));
  }
  if (fs.existsSync(path.join(DIR, `ready-${COUNT}`))) return;
  for (const d of ['fifty', 'p150', 'p199', 'p268', 'gif', 'hostile']) fs.mkdirSync(path.join(DIR, d), { recursive: true });
  const fifty = path.join(DIR, 'fifty');
  if (!fs.existsSync(path.join(fifty, `IMG_${String(COUNT).padStart(2, '0')}.jpg`))) ffmpeg('-f', 'lavfi', '-i', 'gradients=s=6000x4000:speed=0.05:n=5,noise=alls=12:allf=t', '-frames:v', String(COUNT), '-q:v', '3',
    path.join(fifty, 'IMG_%02d.jpg'));
  const good = path.join(DIR, 'fifty', 'IMG_01.jpg');
  // Smooth gradients scaled up: what a 150 MP camera's sky looks like, and a file of a few MB.
  ffmpeg('-f', 'lavfi', '-i', 'gradients=s=3551x2663:n=4', '-frames:v', '1', '-vf', 'scale=14204:10652', '-q:v', '3', path.join(DIR, 'p150', 'big150.jpg'));
  fs.writeFileSync(path.join(DIR, 'p268', 'grey268.png'), await greyPng(16384, 16384));
  fs.writeFileSync(path.join(DIR, 'gif', 'screen.png'), largeScreenGif(16384, 16384, 50));
  hostileJpegs(path.join(DIR, 'hostile'));
  for (const d of ['p150', 'p199', 'p268', 'gif', 'hostile']) fs.copyFileSync(good, path.join(DIR, d, 'z_good.jpg'));
  fs.writeFileSync(path.join(DIR, `ready-${COUNT}`), '');
}

// --- memory of the program's processes, from /proc
function children() {
  const kids = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(d));
    } catch (e) {
      // Gone meanwhile.
    }
  }
  return kids;
}
function read(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch (e) {
    return '';
  }
}
// MB of the page processes (WebKitWebProcess) under pid.
function pageMB(pid) {
  const kids = children();
  let web = 0;
  const walk = (p) => {
    if (read(`/proc/${p}/comm`).startsWith('WebKitWebProces')) {
      const m = read(`/proc/${p}/status`).match(/VmRSS:\s+(\d+)/);
      if (m) web += Number(m[1]) / 1024;
    }
    for (const k of kids.get(p) || []) walk(k);
  };
  walk(pid);
  return web;
}
// Samples every 100 ms; phase(name) closes the running phase and starts the next.
function sampler(pid) {
  let on = true;
  let cur = { name: 'start', at: pageMB(pid), peak: 0 };
  const phases = [];
  const loop = (async () => {
    while (on) {
      cur.peak = Math.max(cur.peak, pageMB(pid));
      await sleep(100);
    }
  })();
  return {
    phase(name) {
      const now = pageMB(pid);
      cur.peak = Math.max(cur.peak, now);
      phases.push(cur);
      cur = { name, at: now, peak: now, t: performance.now() };
      return now;
    },
    async stop() {
      on = false;
      await loop;
      phases.push(cur);
      return Object.fromEntries(phases.map((p) => [p.name, p]));
    },
  };
}

// One batch in a fresh program: the folder `folder` loaded (`loads` of its photos load), then
// exported into a fresh folder.
async function batch(x, name, loads, material = 'photo') {
  const folder = path.join(DIR, name);
  const { home, env } = freshHome();
  const out = path.join(home, 'Ausgabe');
  fs.mkdirSync(out);
  const answers = path.join(home, 'answers.json');
  fs.writeFileSync(answers, JSON.stringify({ answers: { 'zandorlab-in': folder, 'zandorlab-export': out } }));
  // The probe counts the items it waits for by the names given.
  const plan = [{ material, folder: true, files: Array.from({ length: loads }, (_, i) => String(i)), ex: EX }];
  const up = await upstream({ scenario: 'zandor-lab/e2e.html?export', exportPlan: plan });
  const app = startApp(PROGRAM, x.display, { ...env, ZL_E2E_UPSTREAM: `http://127.0.0.1:${up.server.address().port}`, ZL_E2E_FOLDERS: answers });
  let lost = null;
  app.pageLost.then((line) => (lost = line));
  let stopClicking = () => {};
  let mem = null;
  const t = {};
  try {
    const id = await findWindow(x.display, 'Zandor Lab');
    stopClicking = clickWhenArmed(up, x.display, id, app);
    const pid = app.proc.pid;
    // The clicker waits for the same report, and a report wakes only the last one to wait
    // for it: asked again each second, it is found once it has come.
    for (let end = Date.now() + 120000; !(await up.wait('armed-0', 1000).catch(() => null)); ) {
      if (Date.now() > end) throw new Error('no armed-0 results within 120000 ms');
    }
    mem = sampler(pid);
    mem.phase('load');
    t.load = performance.now();
    await orPageLost(app, up.wait('mark', 3600000));
    t.export = performance.now();
    // The page process's main thread during the export (its CPU-seconds), beside the memory.
    const web = findInTree(pid, 'WebKitWebProces');
    const mainCpu = () => {
      const th = web ? threadCpu(web) : {};
      const k = Object.keys(th).find((n) => n.endsWith(`\t${web}`));
      return k ? th[k] : 0;
    };
    const main0 = mainCpu();
    // ZL_BENCH_SHOTS=DIR: the window as the load left it (its message still shown).
    if (process.env.ZL_BENCH_SHOTS) await savePng(await grab(x.display, id), path.join(process.env.ZL_BENCH_SHOTS, `${name}.png`));
    mem.phase('export');
    const res = await orPageLost(app, up.wait('export', 3600000));
    t.end = performance.now();
    t.main = mainCpu() - main0;
    mem.phase('after');
    await sleep(10000);
    mem.phase('later');
    const phases = await mem.stop();
    const b = res.batches[0];
    return { ok: true, phases, t, toast: b.failed ? `failed: ${b.failed}` : b.toast, loaded: b.loaded, written: fs.readdirSync(out).sort(), errors: res.errors };
  } catch (e) {
    const phases = mem ? await mem.stop() : null;
    return { ok: false, phases, t, toast: String(e.message || e), written: fs.readdirSync(out).sort(), lost };
  } finally {
    stopClicking();
    await stopApp(x.display, app);
    up.server.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

// How many items of each folder load (the probe waits for that many): pictures above 200 MP
// (the 268 MP one, the GIF's screen) and the hostile JPEGs are refused before decoding.
const LOADS = { fifty: COUNT, p150: 2, p199: 2, p268: 1, gif: 1, hostile: 1 };

await fixtures();
// --fixtures: only make them (they take a minute), outside the lock.
if (process.argv.includes('--fixtures')) process.exit(0);
const x = await startXvfb();
const mb = (v) => (v === undefined ? '-' : `${v.toFixed(0)}`);
console.log(`machine load ${os.loadavg().map((v) => v.toFixed(1)).join(' ')}; page process RSS in MB`);
try {
  for (const name of only) {
    const r = await batch(x, name, HOSTILE[name] ? 1 : LOADS[name], HOSTILE[name] ? HOSTILE[name].material : 'photo');
    const p = r.phases || {};
    const s = (a, b) => (a !== undefined && b !== undefined ? ((b - a) / 1000).toFixed(1) : '-');
    const ex = p.export || {};
    console.log(`\n== ${name}: ${r.ok ? 'done' : 'FAILED'} · ${r.toast}`);
    if (r.lost) console.log(`   the page process was lost: ${r.lost}`);
    console.log(`   before load ${mb(p.load && p.load.at)}, load peak ${mb(p.load && p.load.peak)} (${s(r.t.load, r.t.export)} s)`);
    if (r.loaded) console.log(`   load in the page: ${(r.loaded.ms / 1000).toFixed(2)} s from the pick to every item in place; the load said: ${r.loaded.toast || '(nothing)'}`);
    console.log(`   export: start ${mb(ex.at)}, peak ${mb(ex.peak)} (rise ${mb(ex.peak - ex.at)}), right after ${mb(p.after && p.after.at)} (${mb(p.after && p.after.at - ex.at)}), 10 s later ${mb(p.later && p.later.at)} (${mb(p.later && p.later.at - ex.at)}); ${s(r.t.export, r.t.end)} s`);
    console.log(`   written: ${r.written.length} file(s)${r.written.length <= 4 ? ` ${r.written.join(', ')}` : ''}`);
    if (r.t.main !== undefined) console.log(`   page process's main thread during the export: ${r.t.main.toFixed(1)} CPU-s (${(r.t.main / LOADS[name]).toFixed(2)} a photo)`);
    if (r.errors && r.errors.length) console.log(`   page errors: ${r.errors.join(' | ')}`);
  }
} finally {
  x.stop();
}
