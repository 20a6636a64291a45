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
//     With --before=PROGRAM another build of the program (e.g. one made before a change) runs
//     the same exports, interleaved: ratios of its main thread and CPU within each repetition.
//     Every run also gives the page process's main thread per frame: with a GPU the passes cost
//     little, and what is left is the page's own work.
//   - In a bench page with a copy of the engine, in the program's WebKitGTK (a window with the
//     program's web-view settings under its own Xvfb) and in headless Chromium: the Lab's export
//     of the clip in the page, the bound beside it (a bare decode → encode loop of the same file,
//     what the platform's codecs cost) and decoding alone, and where one frame's time goes in the
//     Lab's path (copy of the decoded frame's bytes, upload, the passes, compose, the hand-over
//     to the encoder, each waited for; the encoder as throughput: all frames encoded back to
//     back, one flush; the mux of those frames), as wall time, CPU of the web view and CPU of
//     the page process's main thread, for each way of handing the picture over.
// Window and WebKitGTK page: 10 s 1080p30, 5 s 4K, 30 s 720p. Chromium: a small clip only (its
// software frame upload costs about 0.4 s at 1080p). A lost page process in the window ends the
// benchmark at once with the program's message.
//   - --encoders: the H.264 encoders the web view's VideoEncoder can use (see encoders() below)
//     on phone-like clips made from real photographs: CPU per frame and SSIM / PSNR against the
//     source, at the Lab's bit rate.
// Run after a build (cmake --build build):
//   node bench/lab/clip-bench.mjs [--skip-window] [--skip-webkit] [--skip-chromium] [--only=1080,4k,720,small] [--before=PROGRAM]
//   ZL_X264_PLUGIN_DIR=DIR node bench/lab/clip-bench.mjs --encoders
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

import { inChromium, inWebKit } from './webviews.mjs';
import { exportInWindow, removeHome, topThreads, E2E_PROGRAM } from './in-window.mjs';
import { childrenCpu, findInTree, measured, runCommand, mmm, ratios } from './proc-figures.mjs';
import { startXvfb } from '../../shell/tests/e2e/x11.mjs';
import { scriptSafe } from '../../lab/build.mjs';
import { bundleCode, exposeOnWindow } from '../../lab/test/bundle.js';
import { ENGINE_FILES } from '../../lab/test/browser/engine-page.js';
import { numberedClip, readNumbers } from '../../lab/test/fixtures/numbered-clip.js';
import { realSources } from './photo-fixtures.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '..', '..');
const args = new Set(process.argv.slice(2));
const onlyArg = process.argv.find((a) => a.startsWith('--only='));
const REPS = Number(process.env.ZL_BENCH_REPS || 3);
const CLIPS = {
  1080: { name: 'c1080.mp4', w: 1920, h: 1080, seconds: 10, window: true, webkit: true, profile: true, inPage: true },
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

// CPU-seconds of the main thread of the web view's page process so far (the kernel's run time
// in nanoseconds: a step of a few milliseconds is measured, where /proc's ticks are 10 ms);
// null where there is no WebKit page process (Chromium).
let webPid = null;
function mainThreadCpu() {
  for (let attempt = 0; attempt < 2; attempt++) {
    if (!webPid) webPid = findInTree(process.pid, 'WebKitWebProces');
    if (!webPid) return null;
    try {
      return Number(fs.readFileSync(`/proc/${webPid}/schedstat`, 'utf8').split(' ')[0]) / 1e9;
    } catch (e) {
      webPid = null;
    }
  }
  return null;
}

// Serves the page, the clips and the plan; takes the exported files, log lines and results;
// POST /cpu answers with the CPU-seconds of the web view's processes so far and those of the
// page process's main thread ("tree main").
function server(dir, plan, out) {
  let waiter = null;
  const srv = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const chunks = [];
    req.on('data', (d) => chunks.push(d));
    await new Promise((r) => req.on('end', r));
    const body = Buffer.concat(chunks);
    if (req.method === 'POST') {
      if (url.pathname === '/cpu') return res.writeHead(200).end(`${childrenCpu()} ${mainThreadCpu()}`);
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

// --before=PROGRAM: the window's exports run with that build of the program too, interleaved,
// for figures before and after a change from one run.
const beforeArg = process.argv.find((a) => a.startsWith('--before='));
const BEFORE = beforeArg ? path.resolve(beforeArg.slice(9)) : null;
// The end-to-end page's probe rebuilds the whole interface at every progress report (a test of
// the busy button); `measure` asks it not to, so that the figures are the export's own. A
// program built before that option rebuilds anyway: --before runs this one with the rebuilds
// too (@probe), for a fair ratio. --fx=default leaves out the runs with effects off.
const FX = process.argv.includes('--fx=default') ? [['default', undefined]] : [['default', undefined], ['off', FX_OFF]];
const RUNS = FX.map(([fx, v]) => [fx, v, E2E_PROGRAM(ROOT), true]);
if (BEFORE) RUNS.push(...FX.flatMap(([fx, v]) => [[`${fx}@probe`, v, E2E_PROGRAM(ROOT), false], [`${fx}@before`, v, BEFORE, false]]));
const fxName = (fx) => `Lab export, ${fx.startsWith('off') ? 'effects off' : 'default effects'}${fx.endsWith('@before') ? ', the program before (probe rebuilds at every report)' : fx.endsWith('@probe') ? ', probe rebuilds at every report' : ''}`;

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
        const r = (R[key] = R[key] || { ffmpeg: [], checks: [], threads: {}, ...Object.fromEntries(RUNS.map(([fx]) => [fx, []])) });
        for (const [fx, fxv, program, measure] of RUNS) {
          const w = await exportInWindow(x, program, { material: 'video', folder: true, files: [c.name], ex: EX, fx: fxv, measure }, folder);
          const main = Object.entries(w.threads).find(([k]) => k.startsWith('WebKitWebProces'));
          w.mainMs = main ? (main[1] * 1000) / (c.seconds * 30) : NaN;
          const mp4 = path.join(w.out, c.name.replace(/\.mp4$/, '_ZandorLab.mp4'));
          r.checks.push(`${fx}: ${fs.existsSync(mp4) ? checkText(mp4, c.seconds * 30) : `no MP4 (${w.batch.toast})`}`);
          r[fx].push(w);
          for (const [k, v] of Object.entries(w.threads)) r.threads[`${fx} ${k}`] = (r.threads[`${fx} ${k}`] || 0) + v;
          removeHome(w.home);
        }
        r.ffmpeg.push(await ffmpegPeer(dir, c));
        const last = (l) => `${f1(l[l.length - 1].s)} s ${f1(l[l.length - 1].cpu)} CPU-s${l[l.length - 1].mainMs ? `, main thread ${f1(l[l.length - 1].mainMs)} ms a frame` : ''}`;
        console.log(`  rep ${rep + 1} ${c.w}x${c.h}: ${RUNS.map(([fx]) => `${fxName(fx)} ${last(r[fx])}`).join('; ')}; ffmpeg ${last(r.ffmpeg)}`);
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
    for (const [fx] of RUNS) {
      const l = r[fx];
      console.log(`    ${fxName(fx)}: ${mmm(s(l))} s (÷ duration ${mmm(s(l).map((v) => v / c.seconds), f2)}), ${mmm(cpu(l))} CPU-s; ÷ ffmpeg ${ratios(s(l), s(r.ffmpeg))} (wall), ${ratios(cpu(l), cpu(r.ffmpeg))} (CPU)`);
      const by = Object.fromEntries(Object.entries(r.threads).filter(([k]) => k.startsWith(`${fx} `)).map(([k, v]) => [k.slice(fx.length + 1), v]));
      console.log(`      web process by thread (per run): ${topThreads(by, l.length)}`);
      // The page process's main thread carries the process's own name.
      const peer = fx.endsWith('@probe') && BEFORE ? r[fx.replace('@probe', '@before')] : null;
      console.log(`      its main thread: ${mmm(l.map((v) => v.mainMs))} ms a frame${peer ? `; ÷ the program before ${ratios(l.map((v) => v.mainMs), peer.map((v) => v.mainMs))}` : ''}`);
      if (peer) console.log(`      CPU-s ÷ the program before: ${ratios(cpu(l), cpu(peer))}`);
    }
    console.log(`    ffmpeg lut3d + libx264 veryfast: ${mmm(s(r.ffmpeg))} s (÷ duration ${mmm(s(r.ffmpeg).map((v) => v / c.seconds), f2)}), ${mmm(cpu(r.ffmpeg))} CPU-s`);
    console.log(`    outputs: ${[...new Set(r.checks)].join('; ')}`);
  }
}

const ms1 = (s) => (s === null || s === undefined || Number.isNaN(s) ? '-' : (s * 1000).toFixed(1));
const per = (v, n) => (v === null || v === undefined ? null : v / n);

function reportPage(where, dir, out, res, clips) {
  console.log(`\n== bench page in ${where}; main = CPU of the page process's main thread, CPU = every process of the web view`);
  if (res.error) console.log('  page error:', res.error);
  for (const r of res.clips || []) {
    const c = Object.values(clips).find((k) => k.name === r.name);
    const n = c.seconds * 30;
    console.log(`  ${c.w}x${c.h}, ${c.seconds} s (${n} frames), ${r.way}:`);
    if (r.error) console.log(`    export failed: ${r.error.split('\n')[0]}`);
    else if (r.files) console.log(`    Lab export in the page ${f1(r.ms / 1000)} s, ${f1(r.cpu.tree)} CPU-s, main ${ms1(per(r.cpu.main, n))} ms a frame; ratio to duration ${f2(r.ms / 1000 / c.seconds)}; ${checkText(path.join(out, r.files.find((f) => f.endsWith('.mp4'))), n)}`);
    if (r.bare) {
      if (r.bare.error) console.log(`    bare decode → encode failed: ${r.bare.error}`);
      else console.log(`    bound, bare decode → encode ${f1(r.bare.ms / 1000)} s, ${f1(r.bare.cpu.tree)} CPU-s, main ${ms1(per(r.bare.cpu.main, r.bare.frames))} ms a frame (${r.bare.encoded} frames, ${f1(r.bare.frames / (r.bare.ms / 1000))} frames/s); ratio to duration ${f2(r.bare.ms / 1000 / c.seconds)}`);
      if (r.files && !r.error && !r.bare.error && r.cpu.main !== null) console.log(`    main thread per frame: Lab export ÷ bare decode → encode ${f2(r.cpu.main / n / (r.bare.cpu.main / r.bare.frames))}`);
    }
    if (r.decode) {
      if (r.decode.error) console.log(`    decode alone failed: ${r.decode.error}`);
      else console.log(`    decode alone ${f1(r.decode.ms / 1000)} s, ${f1(r.decode.cpu.tree)} CPU-s, main ${ms1(per(r.decode.cpu.main, r.decode.frames))} ms a frame`);
    }
    for (const p of r.profiles || []) {
      const what = `${p.plain ? 'no effects' : 'the Lab\'s default effects'}, ${p.way === 'gl' ? 'hand-over from the WebGL canvas' : 'hand-over from the composed canvas'}`;
      if (p.error) {
        console.log(`    profile (${what}) failed: ${p.error.split('\n')[0]}`);
        continue;
      }
      const parts = ['copyTo', 'upload', 'passes', 'compose', 'handOver', 'encode', 'mux'].filter((k) => p[k]);
      const sum = (f) => parts.reduce((a, k) => a + f(p[k]), 0);
      const one = (k) => `${k} ${f1(p[k].ms)} ms, CPU ${ms1(p[k].cpu)}, main ${ms1(p[k].main)}`;
      const dec = r.decode && !r.decode.error ? per(r.decode.cpu.main, r.decode.frames) : null;
      const bound = r.bare && !r.bare.error && r.bare.cpu.main !== null ? r.bare.cpu.main / r.bare.frames : null;
      console.log(`    per frame, ${what} (${p.size}; median wall of 24, mean CPU in ms; encode as throughput, mux of those frames):`);
      console.log(`      ${parts.map(one).join('; ')}`);
      const mainSum = p.copyTo.main === null || dec === null ? null : sum((v) => v.main) + dec;
      console.log(`      = ${f1(sum((v) => v.ms))} ms wall, CPU ${ms1(sum((v) => v.cpu))} ms; main thread with the decode's ${ms1(dec)} ms: ${ms1(mainSum)} ms a frame (bound, bare decode → encode: ${ms1(bound)} ms; a measurement's own cost taken off: main ${ms1(p.calib.main)} ms)`);
    }
  }
}

// The H.264 encoders behind the web view's VideoEncoder: GStreamer's highest-ranked one is
// taken, OpenH264 (openh264enc, gstreamer1.0-plugins-bad) unless x264 (x264enc,
// gstreamer1.0-plugins-ugly) is there. Each is chosen for one web view by the environment: x264
// ranked out of the way, or its plugin added from ZL_X264_PLUGIN_DIR where the package is not
// installed (a folder holding libgstx264.so, e.g. unpacked from the package with dpkg-deb -x).
const X264_SYSTEM = '/usr/lib/x86_64-linux-gnu/gstreamer-1.0/libgstx264.so';
function encoderChoices() {
  const list = [{ key: 'openh264enc', env: { GST_PLUGIN_FEATURE_RANK: 'x264enc:NONE' } }];
  if (fs.existsSync(X264_SYSTEM)) list.push({ key: 'x264enc', env: {} });
  else if (process.env.ZL_X264_PLUGIN_DIR) list.push({ key: 'x264enc', env: { GST_PLUGIN_PATH: process.env.ZL_X264_PLUGIN_DIR } });
  else console.log(`x264enc left out: neither ${X264_SYSTEM} (gstreamer1.0-plugins-ugly) nor ZL_X264_PLUGIN_DIR`);
  return list;
}

// Phone-like clips: a real photograph (the photo benchmarks' source) panned for 10 s at 1080p30
// with a little moving sensor noise, encoded as a phone does (High profile, about 35 Mbit/s).
const PHONE = [{ name: 'garden.mp4', photo: 'Garden.jpg' }, { name: 'wood.mp4', photo: 'Wood.jpg' }];
function phoneClip(file, photo) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-loop', '1', '-framerate', '30', '-i', path.join(realSourceDir(), photo), '-t', '10',
    '-vf', "scale=2880:-2,crop=1920:1080:'96*t':'20*t',noise=alls=3:allf=t,format=yuv420p",
    '-c:v', 'libx264', '-preset', 'medium', '-profile:v', 'high', '-bf', '0', '-b:v', '35M', '-maxrate', '40M', '-bufsize', '40M', file]);
}
function realSourceDir() {
  return path.dirname(realSources()[0]);
}

// SSIM and PSNR (all planes, over every frame) of `file` against its source.
function quality(file, src) {
  const log = spawnSync('ffmpeg', ['-hide_banner', '-nostats', '-i', file, '-i', src, '-lavfi', '[0:v]split[a0][a1];[1:v]split[b0][b1];[a0][b0]ssim;[a1][b1]psnr', '-f', 'null', '-']).stderr.toString();
  const ssim = log.match(/SSIM .*All:([\d.]+)/);
  const psnr = log.match(/PSNR .*average:([\d.inf]+)/);
  return { ssim: ssim ? Number(ssim[1]) : NaN, psnr: psnr ? Number(psnr[1]) : NaN };
}

const frameCount = (file) => Number(execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', file]).toString().trim());

// Each encoder in its own web view run, interleaved over the repetitions, on the same clips, at
// the Lab's bit rate: CPU per frame (decode → encode minus decode alone), and quality against
// the source; beside them ffmpeg's libx264 (veryfast) at the same bit rate.
async function encoders(dir) {
  const choices = encoderChoices();
  for (const c of PHONE) {
    phoneClip(path.join(dir, c.name), c.photo);
    console.log(`made ${c.name} from ${c.photo}: ${f1((fs.statSync(path.join(dir, c.name)).size * 8) / 10 / 1e6)} Mbit/s`);
  }
  const R = {};
  // x264 also at the bit rate OpenH264 reached (it stays well below the one asked for), for
  // quality at the same file size.
  const x264 = choices.find((e) => e.key === 'x264enc');
  if (x264) choices.push({ ...x264, key: 'x264enc-same-size', sameSize: true });
  for (let rep = 0; rep < REPS; rep++) {
    for (const e of choices) {
      const o = R[`openh264enc ${PHONE[0].name}`] || [];
      const bitrate = e.sameSize && o.length ? Math.round((o.reduce((a, v) => a + v.mbit, 0) / o.length) * 1e6) : 0;
      const plan = PHONE.map((c) => ({ name: c.name, encodeOut: true, bitrate }));
      const out = fs.mkdtempSync(path.join(dir, `${e.key}-`));
      const srv = await server(dir, plan, out);
      const saved = { ...process.env };
      Object.assign(process.env, e.env);
      let res;
      try {
        res = await inWebKit(srv, '/index.html', 1800000);
      } finally {
        for (const k of Object.keys(e.env)) if (saved[k] === undefined) delete process.env[k]; else process.env[k] = saved[k];
        await srv.close();
      }
      if (res.error) console.log(`  ${e.key}: page error ${res.error}`);
      for (const r of res.clips || []) {
        const src = path.join(dir, r.name);
        const enc = path.join(out, r.name.replace(/\.mp4$/, '.enc.mp4'));
        const row = (R[`${e.key} ${r.name}`] = R[`${e.key} ${r.name}`] || []);
        if (r.bare.error || r.decode.error || !fs.existsSync(enc)) {
          console.log(`  ${e.key} ${r.name}: failed: ${r.bare.error || r.decode.error || 'no output'}`);
          continue;
        }
        const bytes = fs.readFileSync(enc);
        const q = quality(enc, src);
        const v = {
          cpu: (r.bare.cpu.tree - r.decode.cpu.tree) / r.bare.frames,
          main: (r.bare.cpu.main - r.decode.cpu.main) / r.bare.frames,
          fps: r.bare.frames / (r.bare.ms / 1000),
          mbit: (bytes.length * 8) / 10 / 1e6,
          x264: bytes.includes('x264 - core'),
          frames: frameCount(enc),
          ...q,
          bitrate: r.bare.bitrate,
          codec: r.bare.codec,
        };
        if (e.sameSize) v.asked = bitrate;
        row.push(v);
        console.log(`  rep ${rep + 1} ${e.key} ${r.name}: ${ms1(v.cpu)} CPU-ms a frame, SSIM ${v.ssim.toFixed(4)}, PSNR ${v.psnr.toFixed(2)} dB, ${f1(v.mbit)} Mbit/s, ${v.frames} frames, x264's stamp in the stream: ${v.x264 ? 'yes' : 'no'}`);
      }
    }
  }
  const peers = {};
  for (const c of PHONE) {
    const src = path.join(dir, c.name);
    const br = R[`openh264enc ${c.name}`]?.[0]?.bitrate || 24883200;
    const file = path.join(dir, `peer-${c.name}`);
    const m = await measured(() => runCommand('ffmpeg', ['-v', 'error', '-y', '-i', src, '-c:v', 'libx264', '-preset', 'veryfast', '-bf', '0', '-b:v', String(br), '-maxrate', String(br), '-bufsize', String(br), file]));
    peers[c.name] = { cpu: m.cpu / 300, ...quality(file, src), mbit: (fs.statSync(file).size * 8) / 10 / 1e6 };
  }
  const first = R[`openh264enc ${PHONE[0].name}`]?.[0] || {};
  console.log(`\n== H.264 encoders behind the WebKitGTK VideoEncoder, 1080p30 10 s phone-like clips, the Lab's bit rate (${first.bitrate} bit/s, ${first.codec}); x264enc-same-size: asked for the bit rate OpenH264 reached; min / median / max over ${REPS}`);
  console.log('  CPU per frame = (decode → encode) − (decode alone), every process of the web view; quality against the source clip');
  for (const c of PHONE) {
    for (const e of choices) {
      const l = R[`${e.key} ${c.name}`] || [];
      if (!l.length) continue;
      console.log(`  ${c.name} ${e.key}: ${mmm(l.map((v) => v.cpu * 1000))} CPU-ms a frame (main thread ${mmm(l.map((v) => v.main * 1000))}), ${mmm(l.map((v) => v.fps))} frames/s decode → encode, SSIM ${mmm(l.map((v) => v.ssim), (x) => x.toFixed(4))}, PSNR ${mmm(l.map((v) => v.psnr), f2)} dB, ${mmm(l.map((v) => v.mbit))} Mbit/s, frames ${[...new Set(l.map((v) => v.frames))].join('/')}, x264 stamp ${[...new Set(l.map((v) => (v.x264 ? 'yes' : 'no')))].join('/')}`);
    }
    const p = peers[c.name];
    console.log(`  ${c.name} ffmpeg libx264 veryfast, same bit rate: ${ms1(p.cpu)} CPU-ms a frame, SSIM ${p.ssim.toFixed(4)}, PSNR ${f2(p.psnr)} dB, ${f1(p.mbit)} Mbit/s`);
  }
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-clip-bench-'));
try {
  if (args.has('--encoders')) await encoders(dir);
  else await clips(dir);
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}

async function clips(dir) {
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
    const plan = Object.values(picked).map((c) => ({ name: c.name, ex: EX, bare: !args.has('--profile-only'), profile: c.profile, inPage: c.inPage && !args.has('--profile-only') }));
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
}
