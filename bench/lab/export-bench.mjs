// Export figures of the whole Lab page, in headless Chromium and in the program's own WebKitGTK
// window (the end-to-end build, which carries the Lab page with a test probe):
//   - a 24-megapixel photo exported to JPEG, against what any export of it must do in the same
//     page: decode, upload, read back and JPEG-encode a picture of that size (ratio);
//   - a 10-second 1080p clip with sound exported, against its duration (ratio);
//   - peak memory (resident set of the browser's or program's processes) while exporting 50
//     loaded photos of 24 MP to a ZIP, against the same session when the export starts.
// The probe's plan runs in both. In Chromium batches are loaded through the Lab's own file
// input and exported to downloads with "Anwenden". The program's window exports through its
// folder picker, which answers only a real click, and its test bridge carries fixtures as text:
// there every batch is loaded from a folder through the window's picker and exported into a
// folder, both answered from ZL_E2E_FOLDERS, with the clicks made on the window.
//   ZL_E2E_SHOTS=DIR keeps screenshots of the program's window during its clip export.
// Run after a build (cmake --build build):
//   node bench/lab/export-bench.mjs [--skip-webkit] [--skip-chromium] [--only=photo,clip,fifty]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

import { BUILD, startXvfb, freshHome, startApp, stopApp, sleep, findWindow, shootEvery } from '../../shell/tests/e2e/x11.mjs';
import { upstream, clickWhenArmed } from '../../shell/tests/e2e/upstream.mjs';
import { serve, launch } from '../../lab/test/browser/harness.js';

const SITE = path.join(BUILD, 'shell/tests/e2e/site');
const E2E_PROGRAM = path.join(BUILD, 'shell/tests/e2e/zandor-lab-e2e');

const args = new Set(process.argv.slice(2));
const onlyArg = process.argv.find((a) => a.startsWith('--only='));
const only = new Set(onlyArg ? onlyArg.slice(7).split(',') : ['photo', 'clip', 'fifty']);

function fixtures() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-export-bench-'));
  const f = (n) => path.join(dir, n);
  // Gradients with a little noise: JPEG sizes like a photo's, quick to make.
  execFileSync('convert', ['-size', '6000x4000', 'gradient:tan-navy', '-attenuate', '0.3', '+noise', 'Gaussian', '-quality', '90', f('photo24.jpg')]);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1920x1080:rate=30:duration=10',
    '-f', 'lavfi', '-i', 'sine=frequency=330:duration=10:sample_rate=48000', '-ac', '2', '-c:v', 'libx264', '-bf', '0',
    '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', f('clip1080.mp4')]);
  fs.mkdirSync(f('clip'));
  fs.linkSync(f('clip1080.mp4'), f('clip/clip1080.mp4'));
  fs.mkdirSync(f('photo'));
  fs.linkSync(f('photo24.jpg'), f('photo/photo24.jpg'));
  fs.mkdirSync(f('fifty'));
  const files = { 'photo24.jpg': f('photo24.jpg'), 'clip1080.mp4': f('clip1080.mp4') };
  for (let i = 1; i <= 50; i++) {
    const name = `p${String(i).padStart(2, '0')}.jpg`;
    files[name] = f('photo24.jpg');
    fs.linkSync(f('photo24.jpg'), f(`fifty/${name}`));
  }
  return { dir, files };
}

const PHOTO = [
  { reference: 'photo24.jpg' },
  { material: 'photo', files: ['photo24.jpg'], ex: { pfmt: 'jpg', quality: 90 } },
  { reference: 'photo24.jpg' },
  { material: 'photo', files: ['photo24.jpg'], ex: { pfmt: 'jpg', quality: 90 } },
];
const CLIP = [{ material: 'video', files: ['clip1080.mp4'], ex: { res: 'orig', acodec: 'aac' } }];
// The same batches for the program's window: each loaded from its folder, exported into one.
const fromFolder = (plan) => plan.map((b) => (b.reference ? b : { ...b, folder: true }));
const FIFTY = (files) => [{ material: 'photo', files: Object.keys(files).filter((n) => /^p\d+\.jpg$/.test(n)), ex: { pfmt: 'jpg', quality: 90 } }];

// Resident memory of a process and all its descendants, in MB.
function treeRss(pid) {
  const kids = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const ppid = Number(fs.readFileSync(`/proc/${d}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(d));
    } catch (e) {
      // Gone meanwhile.
    }
  }
  let kb = 0;
  const walk = (p) => {
    try {
      const m = fs.readFileSync(`/proc/${p}/status`, 'utf8').match(/VmRSS:\s+(\d+)/);
      if (m) kb += Number(m[1]);
    } catch (e) {
      return;
    }
    for (const k of kids.get(p) || []) walk(k);
  };
  walk(pid);
  return kb / 1024;
}

// Peak resident memory from mark() on, and the figure at that moment.
function sampler(pid) {
  let peak = 0;
  let on = true;
  let base = null;
  const loop = (async () => {
    while (on) {
      peak = Math.max(peak, treeRss(pid));
      await sleep(200);
    }
  })();
  return {
    mark: () => {
      base = treeRss(pid);
      peak = base;
    },
    stop: async () => {
      on = false;
      await loop;
      return { base, peak };
    },
  };
}

// The plan in headless Chromium: the Lab page with the probe, its /api/ answered here.
async function inChromium(plan, files, withMemory) {
  const server = await serve(SITE);
  const browser = await launch();
  const mem = withMemory ? sampler(process.pid) : null;
  const saved = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-export-bench-dl-'));
  try {
    const page = browser.context.pages()[0] || (await browser.context.newPage());
    let resolve;
    const done = new Promise((r) => { resolve = r; });
    await page.route('**/api/**', async (route) => {
      const u = new URL(route.request().url());
      if (u.pathname === '/api/export-mark') {
        if (mem) mem.mark();
        return route.fulfill({ body: 'ok' });
      }
      if (u.pathname === '/api/export-plan') return route.fulfill({ body: JSON.stringify(plan), contentType: 'application/json' });
      if (u.pathname === '/api/export-results') {
        resolve(JSON.parse(route.request().postData()));
        return route.fulfill({ body: 'ok' });
      }
      const name = decodeURIComponent(u.pathname.slice('/api/files/'.length));
      if (files[name]) return route.fulfill({ body: fs.readFileSync(files[name]).toString('base64') });
      return route.fulfill({ status: 404, body: '' });
    });
    page.on('download', (d) => d.saveAs(path.join(saved, d.suggestedFilename())).catch(() => {}));
    await page.goto(`${server.origin}/zandor-lab/e2e.html?export`);
    const res = await done;
    await sleep(2000);
    return { res, mem: mem ? await mem.stop() : null, frames: clipFrames(saved) };
  } finally {
    await browser.close();
    await server.close();
    fs.rmSync(saved, { recursive: true, force: true });
  }
}

// The plan in the program's own window under Xvfb; `folders` (in, out) answers the folder
// chooser.
async function inWebKit(x, plan, files, withMemory, folders) {
  const { home, env } = freshHome();
  const up = await upstream({ scenario: 'zandor-lab/e2e.html?export', exportPlan: plan, files });
  const out = path.join(home, 'Ausgabe');
  fs.mkdirSync(out);
  const answers = path.join(home, 'answers.json');
  fs.writeFileSync(answers, JSON.stringify({ answers: folders ? { 'zandorlab-in': folders, 'zandorlab-export': out } : {} }));
  const app = startApp(E2E_PROGRAM, x.display, { ...env, ZL_E2E_UPSTREAM: `http://127.0.0.1:${up.server.address().port}`, ZL_E2E_FOLDERS: answers });
  const mem = withMemory ? sampler(app.proc.pid) : null;
  let stopClicking = () => {};
  let stopShooting = null;
  try {
    const id = await findWindow(x.display, 'Zandor Lab');
    stopClicking = clickWhenArmed(up, x.display, id);
    if (folders && process.env.ZL_E2E_SHOTS) stopShooting = shootEvery(x.display, id, process.env.ZL_E2E_SHOTS, 'bench-clip', 3000);
    if (mem) up.wait('mark', 1800000).then(() => mem.mark(), () => {});
    const res = await up.wait('export', 1800000);
    await sleep(2000);
    return { res, mem: mem ? await mem.stop() : null, frames: clipFrames(folders ? out : path.join(home, 'Downloads')) };
  } finally {
    stopClicking();
    if (stopShooting) await stopShooting().catch(() => {});
    await stopApp(x.display, app);
    up.server.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

// Frames and tracks of the MP4 among the downloads, if there is one.
function clipFrames(folder) {
  const mp4 = fs.existsSync(folder) && fs.readdirSync(folder).find((n) => n.endsWith('.mp4'));
  if (!mp4) return null;
  const out = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_entries', 'stream=codec_name,nb_read_frames', '-of', 'csv=p=0', path.join(folder, mp4)]);
  return out.toString().trim().split('\n').join(' + ');
}

const f1 = (v) => v.toFixed(1);
const f2 = (v) => v.toFixed(2);

function report(where, photo, clip, fifty) {
  console.log(`\n== ${where}`);
  if (photo) {
    if (photo.res.errors.length) console.log('  page errors:', photo.res.errors);
    const [r1, e1, r2, e2] = photo.res.batches;
    const ref = Math.min(r1.ms, r2.ms);
    const exp = Math.min(e1.ms, e2.ms);
    console.log(`  24 MP photo → JPEG: export ${f1(exp)} ms (apply to done, best of 2); reference ${f1(ref)} ms`
      + ` (decode ${f1(r2.decode)}, upload + read-back ${f1(r2.gpu)}, JPEG ${f1(r2.encode)}); ratio ${f2(exp / ref)} (${e2.toast})`);
  }
  if (clip) {
    const c = clip.res.batches[0];
    if (c.failed) console.log('  clip failed:', c.failed);
    else console.log(`  10 s 1080p clip (300 frames${clip.folders ? ', from and into a folder' : ''}): export ${f1(c.ms / 1000)} s; ratio to its duration ${f2(c.ms / 10000)}; MP4 streams: ${clip.frames} (${c.toast})`);
  }
  if (fifty) {
    const b = fifty.res.batches[0];
    if (b.failed) console.log('  50 photos failed:', b.failed);
    else console.log(`  50 × 24 MP → ${fifty.folders ? 'a folder' : 'ZIP'}: export ${f1(b.ms / 1000)} s; peak memory during the export ${f1(fifty.mem.peak)} MB against ${f1(fifty.mem.base)} MB when it started (+${f1(fifty.mem.peak - fifty.mem.base)} MB) (${b.toast})`);
  }
}

const { dir, files } = fixtures();
const plans = { photo: PHOTO, clip: CLIP, fifty: FIFTY(files) };
async function all(runner) {
  const out = {};
  for (const k of ['photo', 'clip', 'fifty']) out[k] = only.has(k) ? await runner(k) : null;
  return out;
}
try {
  if (!args.has('--skip-chromium')) {
    const r = await all((k) => inChromium(plans[k], files, k === 'fifty'));
    report('headless Chromium (SwiftShader)', r.photo, r.clip, r.fifty);
  }
  if (!args.has('--skip-webkit')) {
    const x = await startXvfb();
    try {
      const r = await all(async (k) => ({ ...(await inWebKit(x, fromFolder(plans[k]), files, k === 'fifty', path.join(dir, k))), folders: true }));
      report('the program\'s WebKitGTK (llvmpipe)', r.photo, r.clip, r.fifty);
    } finally {
      x.stop();
    }
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
