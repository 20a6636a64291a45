// Photo export figures of the whole Lab, the way users take it: in the program's own WebKitGTK
// window (the end-to-end build, which carries the Lab page with a test probe), every batch is
// loaded from a folder through the window's folder picker and exported into a folder with
// "Anwenden", both with real clicks; the time runs from the click on "Anwenden" until the last
// file is written. Every figure is given as wall time and as CPU-seconds (user + system of the
// program's whole process tree: the program, its web processes and their threads), since the
// Lab's eight rendering threads make wall time flatter it against a single-threaded peer.
// Two sets of 24 MP photos (bench/lab/photo-fixtures.mjs): "real" (photographs, the main set)
// and "noise" (grainy gradients, dearer to decode). Against native peers on the same files, in
// the same run, interleaved with the Lab's runs:
//   - one photo with the page's default effects and with every effect off, each in a program
//     run of its own; CPU of the web process's threads by name (where the time goes), of its
//     main thread, and the page's time per step of the photo (decode, upload + passes,
//     read-back, composition, hand-over to the encoder, file write), beside the bound: a plain
//     decode → upload → read-back → JPEG of the same file in the same Lab page; peers
//     `ffmpeg -vf lut3d` (33-point table) and `vips maplut` (a 1-D curve, not a 3-D table: a
//     bound for decode + per-pixel table + encode, not a like-for-like peer);
//   - 50 different photos → JPEG (default effects; `fifty-off`: effects off): wall, CPU and
//     memory (the web process, and the program's whole process tree) against their level when
//     the export starts; peers `ffmpeg -vf lut3d` one file after another and 8 at a time (the
//     fair peer for a program that uses every core), and `vips maplut` 8 at a time (bound).
// `vips` comes from Debian's libvips-tools and the real photos from mate-backgrounds: both
// only for this benchmark (`scripts/setup.sh --bench` installs them).
// Each figure is repeated (ZL_BENCH_REPS, default 3) and printed as min / median / max, with
// ratios to the peers taken within each repetition. `--before=DIR` also measures the program
// built in DIR (a checkout of an older commit, built with `cmake --build build`, whose e2e site
// carries this checkout's shell/tests/e2e/lab-probe.js), interleaved with this one.
// A lost page process ends the benchmark at once with the program's own message.
// Clips have their own benchmark.
// Run after a build (cmake --build build):
//   node bench/lab/export-bench.mjs [--before=DIR] [--only=one,fifty,fifty-off] [--sets=real,noise]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

import { startXvfb } from '../../shell/tests/e2e/x11.mjs';
import { photoSet, cubeFile } from './photo-fixtures.mjs';
import { measured, runCommand, mmm, ratios } from './proc-figures.mjs';
import { exportInWindow, removeHome, topThreads, E2E_PROGRAM as PROGRAM } from './in-window.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

const arg = (name) => {
  const a = process.argv.find((x) => x.startsWith(`--${name}=`));
  return a ? a.slice(name.length + 3) : null;
};
const only = new Set((arg('only') || 'one,fifty').split(','));
const SETS = (arg('sets') || 'real,noise').split(',');
const REPS = Number(process.env.ZL_BENCH_REPS || 3);
const COUNT = Number(process.env.ZL_BENCH_PHOTOS || 50);
const labs = [['after', ROOT]];
if (arg('before')) labs.unshift(['before', path.resolve(arg('before'))]);
for (const [, root] of labs) if (!fs.existsSync(PROGRAM(root))) throw new Error(`${PROGRAM(root)} is missing: build that checkout first`);

const EX = { pfmt: 'jpg', quality: 90 };
const FX_OFF = { grain: 0, denoise: 0, glow: 0, glowOn: false };

const haveVips = (() => {
  try {
    execFileSync('vips', ['--version'], { stdio: 'ignore' });
    return true;
  } catch (e) {
    return false;
  }
})();

// One batch in the program built under `root`, loaded from `folder` and exported into a fresh
// folder; fails unless every photo was written.
async function inWindow(x, root, batch, folder, names) {
  const r = await exportInWindow(x, PROGRAM(root), batch, folder);
  const written = fs.readdirSync(r.out).sort();
  const want = names.map((n) => n.replace(/\.jpg$/, '_ZandorLab.jpg')).sort();
  if (JSON.stringify(written) !== JSON.stringify(want)) {
    removeHome(r.home);
    throw new Error(`wrote ${written.length} of ${want.length} files (${r.batch.toast})`);
  }
  return r;
}

// --- peers (each a child of this process: its CPU is read when it has ended)
const ffmpegOne = (src, dst, table) => runCommand('ffmpeg', ['-v', 'error', '-y', '-i', src, '-vf', `lut3d=file=${table}`, '-q:v', '2', dst]);
const vipsOne = (src, dst, lut) => runCommand('vips', ['maplut', src, `${dst}[Q=90]`, lut]);
async function parallel(list, k, fn) {
  let next = 0;
  await Promise.all(Array.from({ length: k }, async () => {
    while (next < list.length) await fn(list[next++]);
  }));
}
function vipsTable(dir) {
  const lut = path.join(dir, 'lut.v');
  if (!fs.existsSync(lut)) execFileSync('vips', ['identity', lut, '--bands', '3']);
  return lut;
}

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

const sets = [];
for (const kind of SETS) sets.push(await photoSet(kind, COUNT));
const table = cubeFile(path.join(os.tmpdir(), `zl-export-bench-look-${process.pid}.cube`));
const x = await startXvfb();

// R[set][row] = list of {s, cpu} (one per repetition); T[set][row] = summed thread figures.
const R = {};
const T = {};
const put = (set, row, v) => {
  R[set] = R[set] || {};
  (R[set][row] = R[set][row] || []).push(v);
};
const putThreads = (set, row, by) => {
  T[set] = T[set] || {};
  const t = (T[set][row] = T[set][row] || { runs: 0, by: {} });
  t.runs++;
  for (const [k, v] of Object.entries(by)) t.by[k] = (t.by[k] || 0) + v;
};
const mb = (v) => v.toFixed(0);
const f1 = (v) => v.toFixed(1);
const f2 = (v) => v.toFixed(2);
const keepOutputs = {};

console.log(`${COUNT} photos of 6000x4000 a set (${sets.map((s) => `${s.kind}: ${s.dir}`).join(', ')}); ${REPS} repetitions; machine load ${os.loadavg().map(f1).join(' ')}`);
try {
  for (let rep = 0; rep < REPS; rep++) {
    for (const set of sets) {
      const k = set.kind;
      if (only.has('one')) {
        const photo = path.join(set.one, 'photo24.jpg');
        for (const [label, root] of labs) {
          for (const [fx, fxv] of [['default', undefined], ['off', FX_OFF]]) {
            const r = await inWindow(x, root, { material: 'photo', folder: true, steps: true, files: ['photo24.jpg'], ex: EX, fx: fxv }, set.one, ['photo24.jpg']);
            put(k, `one ${label} ${fx}`, r);
            putThreads(k, `one ${label} ${fx}`, r.threads);
            // Grain differs from run to run, so before and after are compared without effects.
            if (fx === 'off' && rep === 0 && k === sets[0].kind) {
              keepOutputs[label] = path.join(os.tmpdir(), `zl-export-bench-${label}-${process.pid}.jpg`);
              fs.copyFileSync(path.join(r.out, 'photo24_ZandorLab.jpg'), keepOutputs[label]);
            }
            removeHome(r.home);
          }
          // The bound, in this checkout's program (an older one's probe may not answer it).
          if (label === 'after') {
            const ref = await exportInWindow(x, PROGRAM(root), { reference: 'photo24.jpg' }, set.one, { 'photo24.jpg': photo });
            put(k, `one ${label} bound`, ref);
            removeHome(ref.home);
          }
        }
        const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-export-bench-peer-'));
        put(k, 'one ffmpeg', await measured(() => ffmpegOne(photo, path.join(tmp, 'out.jpg'), table)));
        if (haveVips) put(k, 'one vips', await measured(() => vipsOne(photo, path.join(tmp, 'out.jpg'), vipsTable(set.dir))));
        fs.rmSync(tmp, { recursive: true, force: true });
        const last = Object.entries(R[k]).filter(([row]) => row.startsWith('one ')).map(([row, v]) => `${row.slice(4)} ${f2(v[v.length - 1].s)} s ${f2(v[v.length - 1].cpu)} CPU-s (main thread ${f2(v[v.length - 1].main || 0)})`);
        console.log(`  rep ${rep + 1} ${k}: one photo: ${last.join(', ')}`);
      }
      for (const [row, fxv] of [['fifty', undefined], ['fifty-off', FX_OFF]]) {
        if (!only.has(row)) continue;
        for (const [label, root] of labs) {
          const r = await inWindow(x, root, { material: 'photo', folder: true, steps: true, files: set.names, ex: EX, fx: fxv }, set.dir, set.names);
          put(k, `${row} ${label}`, r);
          putThreads(k, `${row} ${label}`, r.threads);
          removeHome(r.home);
          console.log(`  rep ${rep + 1} ${k}: ${row} the Lab (${label}) ${f1(r.s)} s, ${f1(r.cpu)} CPU-s; web process ${mb(r.mem.base.web)} → peak ${mb(r.mem.peak.web)} MB`);
        }
        if (row === 'fifty-off' && only.has('fifty')) continue;
        const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-export-bench-peer-'));
        const src = (n) => path.join(set.dir, n);
        const dst = (n) => path.join(tmp, n);
        put(k, 'fifty ffmpeg seq', await measured(async () => {
          for (const n of set.names) await ffmpegOne(src(n), dst(n), table);
        }));
        put(k, 'fifty ffmpeg 8', await measured(() => parallel(set.names, 8, (n) => ffmpegOne(src(n), dst(n), table))));
        if (haveVips) {
          const lut = vipsTable(set.dir);
          put(k, 'fifty vips 8', await measured(() => parallel(set.names, 8, (n) => vipsOne(src(n), dst(n), lut))));
        }
        fs.rmSync(tmp, { recursive: true, force: true });
        const last = (key) => R[k][key][R[k][key].length - 1];
        console.log(`  rep ${rep + 1} ${k}: ffmpeg one after another ${f1(last('fifty ffmpeg seq').s)} s ${f1(last('fifty ffmpeg seq').cpu)} CPU-s, 8 at a time ${f1(last('fifty ffmpeg 8').s)} s ${f1(last('fifty ffmpeg 8').cpu)} CPU-s${haveVips ? `, vips 8 at a time ${f1(last('fifty vips 8').s)} s ${f1(last('fifty vips 8').cpu)} CPU-s` : ''}`);
      }
    }
  }
} finally {
  await x.stop();
  fs.rmSync(table, { force: true });
}

// A row's wall and CPU figures, and its ratios (wall, CPU) to each peer named.
const sOf = (l) => l.map((v) => v.s);
const cOf = (l) => l.map((v) => v.cpu);
function line(what, rows, peers, digits = f2) {
  const vs = [`  ${what}: ${mmm(sOf(rows), digits)} s, ${mmm(cOf(rows), digits)} CPU-s`];
  for (const [name, p] of peers) if (p) vs.push(`÷ ${name} ${ratios(sOf(rows), sOf(p))} (wall), ${ratios(cOf(rows), cOf(p))} (CPU)`);
  console.log(vs.join('; '));
}
// The thread names that took the most CPU, per run, with their share.
function threadLine(t) {
  if (t) console.log(`    web process by thread (per run): ${topThreads(t.by, t.runs)}`);
}
const f0 = (v) => v.toFixed(0);
// The web process's main thread per photo, and the page's time per step of a photo (summed over
// the photos, per photo), min / median / max over the repetitions.
function stepLines(rows, count, bound) {
  if (!rows) return;
  const main = rows.map((r) => r.main / count);
  const vs = bound ? ` (÷ bound ${ratios(main, bound.map((b) => b.main))})` : '';
  console.log(`    main thread per photo: ${mmm(main, f2)} CPU-s${vs}`);
  const names = [...new Set(rows.flatMap((r) => (r.batch.steps || []).map((x) => x.step)))];
  const per = names.map((n) => `${n} ${mmm(rows.map((r) => (r.batch.steps || []).filter((x) => x.step === n).reduce((a, x) => a + x.ms, 0) / count), f0)}`);
  if (per.length) console.log(`    page's time per photo, ms: ${per.join(', ')}`);
}

console.log(`\n== the program's WebKitGTK (llvmpipe), min / median / max over ${REPS}; ratios per repetition; CPU-s = user + system of the whole process tree`);
for (const set of sets) {
  const k = set.kind;
  const o = R[k];
  console.log(`-- ${k} photos`);
  if (only.has('one')) {
    const vipsNote = haveVips ? 'vips maplut (1-D curve: a bound)' : null;
    for (const [label] of labs) {
      for (const fx of ['default', 'off']) {
        line(`one 24 MP photo → JPEG (${label}), ${fx === 'off' ? 'effects off' : 'default effects'}`, o[`one ${label} ${fx}`], [['ffmpeg lut3d', o['one ffmpeg']], [vipsNote, o['one vips']]]);
        threadLine(T[k][`one ${label} ${fx}`]);
        stepLines(o[`one ${label} ${fx}`], 1, o['one after bound']);
      }
      const b = o[`one ${label} bound`];
      if (!b) continue;
      const part = (n) => mmm(b.map((r) => r.batch[n]), f0);
      console.log(`  bound (${label}): plain decode → upload → read-back → JPEG of the same file in the same page: ${mmm(sOf(b), f2)} s, main thread ${mmm(b.map((r) => r.main), f2)} CPU-s; decode ${part('decode')} ms, upload + read-back ${part('gpu')} ms, encode ${part('encode')} ms`);
    }
    line('peer ffmpeg lut3d, same file', o['one ffmpeg'], []);
    if (haveVips) line('bound vips maplut (1-D curve), same file', o['one vips'], []);
    if (labs.length > 1) {
      for (const fx of ['default', 'off']) {
        console.log(`  after ÷ before, ${fx}: ${ratios(sOf(o[`one after ${fx}`]), sOf(o[`one before ${fx}`]))} (wall), ${ratios(cOf(o[`one after ${fx}`]), cOf(o[`one before ${fx}`]))} (CPU)`);
      }
    }
  }
  for (const row of ['fifty', 'fifty-off']) {
    if (!only.has(row)) continue;
    const peers = [['ffmpeg one after another', o['fifty ffmpeg seq']], ['ffmpeg 8 at a time', o['fifty ffmpeg 8']], [haveVips ? 'vips 8 at a time (bound)' : null, o['fifty vips 8']]];
    for (const [label] of labs) {
      const rows = o[`${row} ${label}`];
      line(`${COUNT} × 24 MP → a folder (${label}), ${row === 'fifty' ? 'default effects' : 'effects off'}`, rows, peers, f1);
      console.log(`    per photo: ${mmm(rows.map((r) => r.cpu / COUNT), f2)} CPU-s`);
      threadLine(T[k][`${row} ${label}`]);
      stepLines(rows, COUNT);
      const up = (key) => rows.map((r) => r.mem.peak[key] - r.mem.base[key]);
      console.log(`    web process: ${mmm(rows.map((r) => r.mem.base.web), mb)} MB at the start, peak ${mmm(rows.map((r) => r.mem.peak.web), mb)} MB, rise ${mmm(up('web'), mb)} MB; whole program: rise ${mmm(up('tree'), mb)} MB`);
    }
    if (labs.length > 1) console.log(`  after ÷ before (${row}): ${ratios(sOf(o[`${row} after`]), sOf(o[`${row} before`]))} (wall), ${ratios(cOf(o[`${row} after`]), cOf(o[`${row} before`]))} (CPU)`);
  }
  if (only.has('fifty') || only.has('fifty-off')) {
    for (const [name, key] of [['ffmpeg lut3d one after another', 'fifty ffmpeg seq'], ['ffmpeg lut3d 8 at a time', 'fifty ffmpeg 8'], ['bound vips maplut (1-D curve) 8 at a time', 'fifty vips 8']]) {
      if (o[key]) console.log(`  ${name}: ${mmm(sOf(o[key]))} s, ${mmm(cOf(o[key]))} CPU-s (${mmm(o[key].map((r) => r.cpu / COUNT), f2)} a photo)`);
    }
  }
}
if (keepOutputs.after && keepOutputs.before) {
  console.log(`pixels of the effects-off file (${sets[0].kind}), after against before: largest difference ${pixelDiff(keepOutputs.after, keepOutputs.before)}`);
}
for (const f of Object.values(keepOutputs)) fs.rmSync(f, { force: true });
