// Photo export figures of the whole Lab, the way users take it: in the program's own WebKitGTK
// window (the end-to-end build, which carries the Lab page with a test probe), every batch is
// loaded from a folder through the window's folder picker and exported into a folder with
// "Anwenden", both with real clicks; the time runs from the click on "Anwenden" until the last
// file is written. Against native peers on the same files, in the same run, interleaved:
//   - 50 different photos of 24 MP → JPEG: wall time and peak memory (the web process, and the
//     program's whole process tree) against its level when the export starts; peers
//     `ffmpeg -vf lut3d` one file after another and 8 at a time, and `vips maplut` 8 at a time
//     (decode + table + encode: the practical bound) where `vips` is installed (Debian:
//     libvips-tools; the bench only uses it, the project does not need it);
//   - one 24 MP photo with the page's default effects and with every effect off, against
//     `ffmpeg lut3d` on the same file.
// Each figure is repeated (ZL_BENCH_REPS, default 3) and printed as min / median / max, with
// ratios to the peers. `--before=DIR` also measures the program built in DIR (a checkout of an
// older commit, built with `cmake --build build`, whose e2e site carries this checkout's
// shell/tests/e2e/lab-probe.js), interleaved with this one, for before/after figures.
// Clips have their own benchmark.
// Run after a build (cmake --build build):
//   node bench/lab/export-bench.mjs [--before=DIR] [--only=one,fifty] [--display=:N]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, execFileSync, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';

import { startXvfb, freshHome, startApp, stopApp, sleep, findWindow } from '../../shell/tests/e2e/x11.mjs';
import { upstream, clickWhenArmed } from '../../shell/tests/e2e/upstream.mjs';

const run = promisify(execFile);
const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const PROGRAM = (root) => path.join(root, 'build/shell/tests/e2e/zandor-lab-e2e');

const arg = (name) => {
  const a = process.argv.find((x) => x.startsWith(`--${name}=`));
  return a ? a.slice(name.length + 3) : null;
};
const only = new Set((arg('only') || 'one,fifty').split(','));
const REPS = Number(process.env.ZL_BENCH_REPS || 3);
const COUNT = Number(process.env.ZL_BENCH_PHOTOS || 50);
const labs = [['after', ROOT]];
if (arg('before')) labs.unshift(['before', path.resolve(arg('before'))]);
for (const [, root] of labs) if (!fs.existsSync(PROGRAM(root))) throw new Error(`${PROGRAM(root)} is missing: build that checkout first`);

const EX = { pfmt: 'jpg', quality: 90 };
const FX_OFF = { grain: 0, denoise: 0, glow: 0, glowOn: false };

// COUNT different photo-like JPEGs of 24 MP (moving gradients with grain), kept between runs.
function fixtures() {
  const dir = path.join(os.tmpdir(), `zl-export-bench-${COUNT}`);
  const fifty = path.join(dir, 'fifty');
  const one = path.join(dir, 'one');
  if (!fs.existsSync(path.join(dir, 'ready'))) {
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(fifty, { recursive: true });
    fs.mkdirSync(one);
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'gradients=s=6000x4000:speed=0.05:n=5,noise=alls=12:allf=t',
      '-frames:v', String(COUNT), '-q:v', '3', path.join(fifty, 'IMG_%02d.jpg')]);
    fs.copyFileSync(path.join(fifty, 'IMG_01.jpg'), path.join(one, 'photo24.jpg'));
    fs.writeFileSync(path.join(dir, 'look.cube'), cube());
    fs.writeFileSync(path.join(dir, 'ready'), '');
  }
  const names = fs.readdirSync(fifty).filter((n) => n.endsWith('.jpg')).sort();
  return { dir, fifty, one, names, table: path.join(dir, 'look.cube') };
}

// A 33-point table with a gentle S-curve, the same kind of work as the Lab's colour table.
function cube() {
  const N = 33;
  const s = (v) => v + 0.08 * Math.sin((v - 0.5) * 2 * Math.PI) * 0.5;
  const lines = [`LUT_3D_SIZE ${N}`];
  for (let b = 0; b < N; b++) for (let g = 0; g < N; g++) for (let r = 0; r < N; r++) {
    lines.push([r, g, b].map((v) => s(v / (N - 1)).toFixed(6)).join(' '));
  }
  return lines.join('\n') + '\n';
}

// --- memory: the program's process tree and its web process, from /proc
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
function rssMB(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/);
    return m ? Number(m[1]) / 1024 : 0;
  } catch (e) {
    return 0;
  }
}
function memory(pid) {
  const kids = children();
  let tree = 0;
  let web = 0;
  const walk = (p) => {
    const mb = rssMB(p);
    tree += mb;
    let comm = '';
    try {
      comm = fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim();
    } catch (e) {
      // Gone.
    }
    if (comm.startsWith('WebKitWebProces')) web += mb;
    for (const k of kids.get(p) || []) walk(k);
  };
  walk(pid);
  return { tree, web };
}
function sampler(pid) {
  let on = true;
  let base = null;
  let peak = { tree: 0, web: 0 };
  const loop = (async () => {
    while (on) {
      const m = memory(pid);
      peak = { tree: Math.max(peak.tree, m.tree), web: Math.max(peak.web, m.web) };
      await sleep(200);
    }
  })();
  return {
    mark: () => {
      base = memory(pid);
      peak = { ...base };
    },
    stop: async () => {
      on = false;
      await loop;
      return { base, peak };
    },
  };
}

// One plan in the program built under `root`: batches loaded from `folder` and exported into a
// fresh folder; returns the probe's report, the memory figures and the files written.
async function inWindow(x, root, plan, folder, names) {
  const { home, env } = freshHome();
  const up = await upstream({ scenario: 'zandor-lab/e2e.html?export', exportPlan: plan });
  const out = path.join(home, 'Ausgabe');
  fs.mkdirSync(out);
  const answers = path.join(home, 'answers.json');
  fs.writeFileSync(answers, JSON.stringify({ answers: { 'zandorlab-in': folder, 'zandorlab-export': out } }));
  const app = startApp(PROGRAM(root), x.display, { ...env, ZL_E2E_UPSTREAM: `http://127.0.0.1:${up.server.address().port}`, ZL_E2E_FOLDERS: answers });
  const mem = sampler(app.proc.pid);
  let stopClicking = () => {};
  try {
    const id = await findWindow(x.display, 'Zandor Lab');
    stopClicking = clickWhenArmed(up, x.display, id);
    up.wait('mark', 3600000).then(() => mem.mark(), () => {});
    const res = await up.wait('export', 3600000);
    const m = await mem.stop();
    const written = fs.readdirSync(out).sort();
    const want = names.map((n) => n.replace(/\.jpg$/, '_ZandorLab.jpg')).sort();
    const b = res.batches[res.batches.length - 1];
    if (b.failed) throw new Error(`batch failed: ${b.failed}`);
    if (JSON.stringify(written) !== JSON.stringify(want)) throw new Error(`wrote ${written.length} of ${want.length} files (${b.toast})`);
    return { res, mem: m, out, home };
  } finally {
    stopClicking();
    await stopApp(x.display, app);
    up.server.close();
  }
}

// --- peers
async function ffmpegOne(src, dst, table) {
  await run('ffmpeg', ['-v', 'error', '-y', '-i', src, '-vf', `lut3d=file=${table}`, '-q:v', '2', dst]);
}
async function timed(fn) {
  const t0 = performance.now();
  await fn();
  return performance.now() - t0;
}
async function parallel(list, k, fn) {
  let next = 0;
  await Promise.all(Array.from({ length: k }, async () => {
    while (next < list.length) await fn(list[next++]);
  }));
}
const haveVips = (() => {
  try {
    execFileSync('vips', ['--version'], { stdio: 'ignore' });
    return true;
  } catch (e) {
    return false;
  }
})();
function vipsTable(dir) {
  const lut = path.join(dir, 'lut.v');
  if (!fs.existsSync(lut)) execFileSync('vips', ['identity', lut, '--bands', '3']);
  return lut;
}

// --- figures
const stats = (xs) => {
  const s = xs.slice().sort((a, b) => a - b);
  const mid = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  return { min: s[0], med: mid, max: s[s.length - 1] };
};
const mmm = (xs, f = (v) => v.toFixed(1)) => {
  if (!xs.length) return 'n/a';
  const s = stats(xs);
  return `${f(s.min)} / ${f(s.med)} / ${f(s.max)}`;
};
// Ratios taken within each repetition (the machine is shared: neighbours matter less there).
const ratios = (a, b) => mmm(a.map((v, i) => v / b[i]), (v) => v.toFixed(2));

// The largest difference between two pictures' decoded pixels, in steps of 1/255 (ImageMagick).
function pixelDiff(a, b) {
  let text;
  try {
    text = execFileSync('compare', ['-metric', 'PAE', a, b, 'null:'], { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
  } catch (e) {
    // compare exits 1 when the pictures differ; the figure is on stderr.
    text = (e.stderr || '').toString();
  }
  const m = text.match(/\(([\d.e-]+)\)/);
  return m ? `${(Number(m[1]) * 255).toFixed(0)} / 255` : text.trim() || '0 / 255';
}

const fx = fixtures();
const x = process.argv.some((a) => a.startsWith('--display='))
  ? await (async () => {
    const display = arg('display');
    const proc = spawn('Xvfb', [display, '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    for (let i = 0; i < 50 && !fs.existsSync(`/tmp/.X11-unix/X${display.slice(1)}`); i++) await sleep(100);
    return { display, stop: () => proc.kill() };
  })()
  : await startXvfb();

const R = { one: {}, fifty: {} };
const put = (group, key, v) => (R[group][key] = R[group][key] || []).push(v);
const mb = (v) => v.toFixed(0);
const keepOutputs = {};

console.log(`${COUNT} photos of 6000x4000 (${fx.dir}); ${REPS} repetitions; machine load ${os.loadavg().map((v) => v.toFixed(1)).join(' ')}`);
try {
  for (let rep = 0; rep < REPS; rep++) {
    if (only.has('one')) {
      const photo = path.join(fx.one, 'photo24.jpg');
      for (const [label, root] of labs) {
        const plan = [
          { material: 'photo', folder: true, files: ['photo24.jpg'], ex: EX },
          { material: 'photo', folder: true, files: ['photo24.jpg'], ex: EX, fx: FX_OFF },
        ];
        const r = await inWindow(x, root, plan, fx.one, ['photo24.jpg']);
        const [def, off] = r.res.batches;
        put('one', `${label} default`, def.ms);
        put('one', `${label} off`, off.ms);
        // The effects-off file (the second export replaced the first): grain differs from run
        // to run, so before and after are compared without it.
        if (rep === 0) {
          keepOutputs[label] = path.join(os.tmpdir(), `zl-export-bench-${label}-${process.pid}.jpg`);
          fs.copyFileSync(path.join(r.out, 'photo24_ZandorLab.jpg'), keepOutputs[label]);
        }
        fs.rmSync(r.home, { recursive: true, force: true });
      }
      const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-export-bench-ff-'));
      put('one', 'ffmpeg', await timed(() => ffmpegOne(photo, path.join(tmp, 'out.jpg'), fx.table)));
      fs.rmSync(tmp, { recursive: true, force: true });
      console.log(`  rep ${rep + 1}: one photo ${Object.entries(R.one).map(([k, v]) => `${k} ${(v[v.length - 1] / 1000).toFixed(2)} s`).join(', ')}`);
    }
    if (only.has('fifty')) {
      for (const [label, root] of labs) {
        const plan = [{ material: 'photo', folder: true, files: fx.names, ex: EX }];
        const r = await inWindow(x, root, plan, fx.fifty, fx.names);
        const b = r.res.batches[0];
        put('fifty', `${label} s`, b.ms / 1000);
        put('fifty', `${label} web base`, r.mem.base.web);
        put('fifty', `${label} web peak`, r.mem.peak.web);
        put('fifty', `${label} tree base`, r.mem.base.tree);
        put('fifty', `${label} tree peak`, r.mem.peak.tree);
        fs.rmSync(r.home, { recursive: true, force: true });
        console.log(`  rep ${rep + 1}: the Lab (${label}) ${(b.ms / 1000).toFixed(1)} s, web process ${mb(r.mem.base.web)} → peak ${mb(r.mem.peak.web)} MB (${b.toast})`);
      }
      const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-export-bench-ff-'));
      const src = (n) => path.join(fx.fifty, n);
      const dst = (n) => path.join(tmp, n);
      put('fifty', 'ffmpeg seq s', (await timed(async () => {
        for (const n of fx.names) await ffmpegOne(src(n), dst(n), fx.table);
      })) / 1000);
      put('fifty', 'ffmpeg 8 s', (await timed(() => parallel(fx.names, 8, (n) => ffmpegOne(src(n), dst(n), fx.table)))) / 1000);
      if (haveVips) {
        const lut = vipsTable(fx.dir);
        put('fifty', 'vips 8 s', (await timed(() => parallel(fx.names, 8, (n) => run('vips', ['maplut', src(n), `${dst(n)}[Q=90]`, lut])))) / 1000);
      }
      fs.rmSync(tmp, { recursive: true, force: true });
      const last = (k) => R.fifty[k][R.fifty[k].length - 1].toFixed(1);
      console.log(`  rep ${rep + 1}: ffmpeg one after another ${last('ffmpeg seq s')} s, 8 at a time ${last('ffmpeg 8 s')} s${haveVips ? `, vips 8 at a time ${last('vips 8 s')} s` : ''}`);
    }
  }
} finally {
  x.stop();
}

console.log(`\n== the program's WebKitGTK (llvmpipe), min / median / max over ${REPS}; ratios per repetition`);
if (only.has('one')) {
  const o = R.one;
  const s = (v) => v.map((ms) => ms / 1000);
  for (const [label] of labs) {
    console.log(`  one 24 MP photo → JPEG (${label}), default effects: ${mmm(s(o[`${label} default`]), (v) => v.toFixed(2))} s; ÷ ffmpeg lut3d ${ratios(o[`${label} default`], o.ffmpeg)}`);
    console.log(`  one 24 MP photo → JPEG (${label}), effects off:     ${mmm(s(o[`${label} off`]), (v) => v.toFixed(2))} s; ÷ ffmpeg lut3d ${ratios(o[`${label} off`], o.ffmpeg)}`);
  }
  console.log(`  ffmpeg lut3d, same file: ${mmm(s(o.ffmpeg), (v) => v.toFixed(2))} s`);
  if (labs.length > 1) {
    console.log(`  after ÷ before: default ${ratios(o['after default'], o['before default'])}, effects off ${ratios(o['after off'], o['before off'])}`);
    console.log(`  pixels of the effects-off file, after against before: largest difference ${pixelDiff(keepOutputs.after, keepOutputs.before)}`);
  }
}
if (only.has('fifty')) {
  const f = R.fifty;
  console.log(`  peers: ffmpeg lut3d one after another ${mmm(f['ffmpeg seq s'])} s; 8 at a time ${mmm(f['ffmpeg 8 s'])} s; vips maplut 8 at a time ${haveVips ? `${mmm(f['vips 8 s'])} s` : 'not installed'}`);
  for (const [label] of labs) {
    const t = f[`${label} s`];
    console.log(`  ${COUNT} × 24 MP → a folder (${label}): ${mmm(t)} s; ÷ ffmpeg one after another ${ratios(t, f['ffmpeg seq s'])}; ÷ ffmpeg 8 at a time ${ratios(t, f['ffmpeg 8 s'])}${haveVips ? `; ÷ vips 8 at a time ${ratios(t, f['vips 8 s'])}` : ''}`);
    const up = (k) => f[`${label} ${k} peak`].map((v, i) => v - f[`${label} ${k} base`][i]);
    console.log(`    web process: ${mmm(f[`${label} web base`], mb)} MB at the start, peak ${mmm(f[`${label} web peak`], mb)} MB, rise ${mmm(up('web'), mb)} MB; whole program: rise ${mmm(up('tree'), mb)} MB`);
  }
  if (labs.length > 1) {
    console.log(`  after ÷ before (${COUNT} photos): ${ratios(f['after s'], f['before s'])}`);
  }
}
for (const f of Object.values(keepOutputs)) fs.rmSync(f, { force: true });
