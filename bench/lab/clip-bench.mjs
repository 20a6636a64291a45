// Clip export figures, on clips made here whose every frame carries its number
// (lab/test/fixtures/numbered-clip.js), with a moving noisy picture so that decoding and
// encoding cost what a camera's clip costs. Every figure is wall time and CPU-seconds.
//   - In the program's own window (the end-to-end build; bench/lab/in-window.mjs): each clip
//     loaded from a folder and exported with "Anwenden" into a folder, with the page's default
//     effects and with every effect off, each in a program run of its own: time ÷ the clip's
//     duration, CPU-seconds of the program's process tree, frames out ÷ in (every number once,
//     in order?), sound track there?; interleaved in every repetition with the peer
//     `ffmpeg -vf lut3d -c:v libx264 -preset veryfast` on the same file: min / median / max over
//     the repetitions (ZL_BENCH_REPS, default 3), ratios within each.
//   - In a bench page with a copy of the engine, in the program's WebKitGTK (a window with the
//     program's web-view settings under its own Xvfb) and in headless Chromium: a bare decode →
//     encode loop of the same file (what the platform's codecs cost), and where one frame's time
//     goes in the Lab's path (upload, the two passes, compose, read-back, a table upload, each
//     waited for; the encoder as throughput: all frames encoded back to back, one flush). In
//     Chromium, which has no program window, the page also runs the Lab's export of its small
//     clip.
// Window and WebKitGTK page: 10 s 1080p30, 5 s 4K, 30 s 720p. Chromium: a small clip only (its
// software frame upload costs about 0.4 s at 1080p). A lost page process in the window ends the
// benchmark at once with the program's message.
// Run after a build (cmake --build build):
//   node bench/lab/clip-bench.mjs [--skip-window] [--skip-webkit] [--skip-chromium] [--only=1080,4k,720,small]
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

import { inChromium, inWebKit } from './webviews.mjs';
import { exportInWindow, removeHome, topThreads, E2E_PROGRAM } from './in-window.mjs';
import { childrenCpu, measured, runCommand, mmm, ratios } from './proc-figures.mjs';
import { startXvfb } from '../../shell/tests/e2e/x11.mjs';
import { scriptSafe } from '../../lab/build.mjs';
import { bundleCode, exposeOnWindow } from '../../lab/test/bundle.js';
import { ENGINE_FILES } from '../../lab/test/browser/engine-page.js';
import { numberedClip, readNumbers } from '../../lab/test/fixtures/numbered-clip.js';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '..', '..');
const args = new Set(process.argv.slice(2));
const onlyArg = process.argv.find((a) => a.startsWith('--only='));
const REPS = Number(process.env.ZL_BENCH_REPS || 3);
const CLIPS = {
  1080: { name: 'c1080.mp4', w: 1920, h: 1080, seconds: 10, window: true, webkit: true, profile: true },
  '4k': { name: 'c4k.mp4', w: 3840, h: 2160, seconds: 5, window: true, webkit: true },
  720: { name: 'c720.mp4', w: 1280, h: 720, seconds: 30, window: true, webkit: true },
  small: { name: 'c360.mp4', w: 640, h: 360, seconds: 10, chromium: true, profile: true, inPage: true },
};
const only = onlyArg ? onlyArg.slice(7).split(',') : Object.keys(CLIPS);
const EX = { res: 'orig', acodec: 'aac', arate: 48000, abits: 16 };
const FX_OFF = { grain: 0, denoise: 0, glow: 0, glowOn: false };

function page() {
  const code = exposeOnWindow(bundleCode(ENGINE_FILES));
  const bench = fs.readFileSync(path.join(HERE, 'clip-page.js'), 'utf8');
  return `<!doctype html><meta charset="utf-8"><title>clip bench</title><body><script>${scriptSafe(code)}</script><script>${scriptSafe(bench)}</script></body>`;
}

// Serves the page, the clips and the plan; takes the exported files, log lines and results;
// POST /cpu answers with the CPU-seconds of the web view's processes so far.
function server(dir, plan, out) {
  let waiter = null;
  const srv = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const chunks = [];
    req.on('data', (d) => chunks.push(d));
    await new Promise((r) => req.on('end', r));
    const body = Buffer.concat(chunks);
    if (req.method === 'POST') {
      if (url.pathname === '/cpu') return res.writeHead(200).end(String(childrenCpu()));
      res.writeHead(200).end('ok');
      if (url.pathname === '/results' && waiter) waiter(JSON.parse(body.toString()));
      else if (url.pathname === '/log') console.log(`    page: ${body.toString()}`);
      else if (url.pathname.startsWith('/file/')) fs.writeFileSync(path.join(out, path.basename(decodeURIComponent(url.pathname.slice(6)))), body);
      return;
    }
    if (url.pathname === '/index.html') return res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(page());
    if (url.pathname === '/plan.json') return res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(plan));
    if (url.pathname.startsWith('/clips/')) {
      try {
        return res.writeHead(200, { 'Content-Type': 'video/mp4' }).end(await fsp.readFile(path.join(dir, path.basename(url.pathname))));
      } catch (e) {
        /* 404 below */
      }
    }
    res.writeHead(404).end();
  });
  return new Promise((resolve) => srv.listen(0, '127.0.0.1', () => resolve({
    origin: `http://127.0.0.1:${srv.address().port}`,
    results: (ms) => new Promise((ok, fail) => {
      const t = setTimeout(() => fail(new Error(`no results within ${ms} ms`)), ms);
      waiter = (v) => {
        clearTimeout(t);
        waiter = null;
        ok(v);
      };
    }),
    close: () => new Promise((r) => { srv.closeAllConnections(); srv.close(() => r()); }),
  })));
}

function cubeFile(file, N = 33) {
  const k = (v) => Math.min(1, Math.max(0, v * 1.05 - 0.02)).toFixed(6);
  const lines = [`LUT_3D_SIZE ${N}`];
  for (let b = 0; b < N; b++) for (let g = 0; g < N; g++) for (let r = 0; r < N; r++) lines.push(`${k(r / (N - 1))} ${k(g / (N - 1))} ${k(b / (N - 1))}`);
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return file;
}

const ffmpegPeer = (dir, c) => measured(() => runCommand('ffmpeg', ['-v', 'error', '-y', '-i', path.join(dir, c.name), '-vf', `lut3d=${path.join(dir, 'look.cube')}`,
  '-c:v', 'libx264', '-preset', 'veryfast', '-c:a', 'copy', path.join(dir, 'peer.mp4')]));

function hasSound(file) {
  return execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type', '-of', 'csv=p=0', file]).toString().includes('audio');
}

// frames out ÷ frames in, and whether they are every number once, in order.
function frameCheck(file, n) {
  const got = readNumbers(file);
  const exact = got.length === n && got.every((v, i) => v === i);
  return { out: got.length, exact };
}
const checkText = (mp4, n) => {
  const fc = frameCheck(mp4, n);
  return `frames out ÷ in ${fc.out} ÷ ${n}${fc.exact ? ', every frame once, in order' : ', NOT frame-exact'}; sound ${hasSound(mp4) ? 'there' : 'missing'}`;
};

const f1 = (v) => v.toFixed(1);
const f2 = (v) => v.toFixed(2);

// The program's window: every clip with default effects and with effects off, and the ffmpeg
// peer, in every repetition.
async function inTheWindow(dir, clips) {
  const R = {};
  const x = await startXvfb();
  try {
    for (let rep = 0; rep < REPS; rep++) {
      for (const [key, c] of Object.entries(clips)) {
        const folder = path.join(dir, `in-${key}`);
        if (!fs.existsSync(folder)) {
          fs.mkdirSync(folder);
          fs.linkSync(path.join(dir, c.name), path.join(folder, c.name));
        }
        const r = (R[key] = R[key] || { default: [], off: [], ffmpeg: [], checks: [], threads: {} });
        for (const [fx, fxv] of [['default', undefined], ['off', FX_OFF]]) {
          const w = await exportInWindow(x, E2E_PROGRAM(ROOT), { material: 'video', folder: true, files: [c.name], ex: EX, fx: fxv }, folder);
          const mp4 = path.join(w.out, c.name.replace(/\.mp4$/, '_ZandorLab.mp4'));
          r.checks.push(`${fx}: ${fs.existsSync(mp4) ? checkText(mp4, c.seconds * 30) : `no MP4 (${w.batch.toast})`}`);
          r[fx].push(w);
          for (const [k, v] of Object.entries(w.threads)) r.threads[`${fx} ${k}`] = (r.threads[`${fx} ${k}`] || 0) + v;
          removeHome(w.home);
        }
        r.ffmpeg.push(await ffmpegPeer(dir, c));
        const last = (l) => `${f1(l[l.length - 1].s)} s ${f1(l[l.length - 1].cpu)} CPU-s`;
        console.log(`  rep ${rep + 1} ${c.w}x${c.h}: Lab ${last(r.default)}, effects off ${last(r.off)}, ffmpeg ${last(r.ffmpeg)}`);
      }
    }
  } finally {
    await x.stop();
  }
  console.log(`\n== the program's window (WebKitGTK, llvmpipe), min / median / max over ${REPS}; ratios per repetition; CPU-s = user + system of the process tree`);
  for (const [key, r] of Object.entries(R)) {
    const c = clips[key];
    const s = (l) => l.map((v) => v.s);
    const cpu = (l) => l.map((v) => v.cpu);
    console.log(`  ${c.w}x${c.h}, ${c.seconds} s (${c.seconds * 30} frames):`);
    for (const fx of ['default', 'off']) {
      const l = r[fx];
      console.log(`    Lab export, ${fx === 'off' ? 'effects off' : 'default effects'}: ${mmm(s(l))} s (÷ duration ${mmm(s(l).map((v) => v / c.seconds), f2)}), ${mmm(cpu(l))} CPU-s; ÷ ffmpeg ${ratios(s(l), s(r.ffmpeg))} (wall), ${ratios(cpu(l), cpu(r.ffmpeg))} (CPU)`);
      const by = Object.fromEntries(Object.entries(r.threads).filter(([k]) => k.startsWith(`${fx} `)).map(([k, v]) => [k.slice(fx.length + 1), v]));
      console.log(`      web process by thread (per run): ${topThreads(by, l.length)}`);
    }
    console.log(`    ffmpeg lut3d + libx264 veryfast: ${mmm(s(r.ffmpeg))} s (÷ duration ${mmm(s(r.ffmpeg).map((v) => v / c.seconds), f2)}), ${mmm(cpu(r.ffmpeg))} CPU-s`);
    console.log(`    outputs: ${[...new Set(r.checks)].join('; ')}`);
  }
}

function reportPage(where, dir, out, res, clips) {
  console.log(`\n== bench page in ${where}`);
  if (res.error) console.log('  page error:', res.error);
  for (const r of res.clips || []) {
    const c = Object.values(clips).find((k) => k.name === r.name);
    const n = c.seconds * 30;
    console.log(`  ${c.w}x${c.h}, ${c.seconds} s (${n} frames), ${r.way}:`);
    if (r.error) console.log(`    export failed: ${r.error.split('\n')[0]}`);
    else if (r.files) console.log(`    Lab export in the page ${f1(r.ms / 1000)} s, ${f1(r.cpu)} CPU-s; ratio to duration ${f2(r.ms / 1000 / c.seconds)}; ${checkText(path.join(out, r.files.find((f) => f.endsWith('.mp4'))), n)}`);
    if (r.bare) {
      if (r.bare.error) console.log(`    bare decode → encode failed: ${r.bare.error}`);
      else console.log(`    bare decode → encode ${f1(r.bare.ms / 1000)} s, ${f1(r.bare.cpu)} CPU-s (${r.bare.encoded} frames, ${f1(r.bare.frames / (r.bare.ms / 1000))} frames/s); ratio to duration ${f2(r.bare.ms / 1000 / c.seconds)}`);
    }
    for (const [key, what] of [['profile', 'the Lab\'s default effects'], ['profilePlain', 'no effects']]) {
      const p = r[key];
      if (!p) continue;
      if (p.error) {
        console.log(`    profile (${what}) failed: ${p.error.split('\n')[0]}`);
        continue;
      }
      const parts = ['upload', 'passes', 'compose', 'readBack', 'encode'].filter((k) => p[k]);
      const ms = parts.reduce((a, k) => a + p[k].ms, 0);
      const cpu = parts.reduce((a, k) => a + p[k].cpu, 0);
      const one = (k) => (p[k] ? `${f1(p[k].ms)} ms ${(p[k].cpu * 1000).toFixed(0)} CPU-ms` : '-');
      console.log(`    per frame, ${what} (median of 20 wall, mean CPU; encode as throughput): upload ${one('upload')}, two passes ${one('passes')}, compose ${one('compose')}, read-back ${one('readBack')}, encode ${one('encode')} = ${f1(ms)} ms ${(cpu * 1000).toFixed(0)} CPU-ms (${f1(1000 / ms)} frames/s); a look-table upload ${one('table')}`);
    }
  }
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-clip-bench-'));
try {
  cubeFile(path.join(dir, 'look.cube'));
  for (const k of only) {
    const c = CLIPS[k];
    numberedClip(path.join(dir, c.name), { w: c.w, h: c.h, seconds: c.seconds, sound: true, detail: true });
    console.log(`made ${c.name}: ${f1(fs.statSync(path.join(dir, c.name)).size / 1e6)} MB`);
  }
  const pick = (key) => Object.fromEntries(only.filter((k) => CLIPS[k][key]).map((k) => [k, CLIPS[k]]));
  if (!args.has('--skip-window') && Object.keys(pick('window')).length) {
    if (!fs.existsSync(E2E_PROGRAM(ROOT))) throw new Error(`${E2E_PROGRAM(ROOT)} is missing: build first`);
    console.log('running in the program\'s window …');
    await inTheWindow(dir, pick('window'));
  }
  const views = [
    { key: 'webkit', where: 'the program\'s WebKitGTK (llvmpipe)', run: inWebKit, skip: args.has('--skip-webkit') },
    { key: 'chromium', where: 'headless Chromium (SwiftShader)', run: inChromium, skip: args.has('--skip-chromium') },
  ];
  for (const v of views) {
    if (v.skip) continue;
    const picked = pick(v.key);
    if (!Object.keys(picked).length) continue;
    const plan = Object.values(picked).map((c) => ({ name: c.name, ex: EX, bare: true, profile: c.profile, inPage: c.inPage }));
    const out = fs.mkdtempSync(path.join(dir, `${v.key}-`));
    const srv = await server(dir, plan, out);
    try {
      console.log(`running the bench page in ${v.where} …`);
      const res = await v.run(srv, '/index.html', 3600000);
      reportPage(v.where, dir, out, res, picked);
    } finally {
      await srv.close();
    }
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
