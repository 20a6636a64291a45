// Clip export figures in the program's WebKitGTK (a window with the program's web-view
// settings under its own Xvfb) and in headless Chromium, on clips made here whose every frame
// carries its number (lab/test/fixtures/numbered-clip.js), with a moving noisy picture so that
// decoding and encoding cost what a camera's clip costs:
//   - the Lab's export of each clip (graded with a look table, as "Anwenden" does): time ÷ the
//     clip's duration, frames out ÷ frames in (every number once, in order?), sound track there?
//   - peers in the same run: a bare decode → encode loop of the same file in the same page, and
//     ffmpeg -vf lut3d -c:v libx264 -preset veryfast on the same file
//   - a profile of the Lab's path for one frame at a time (upload, the two passes, compose,
//     read-back, encode, a table upload)
// WebKitGTK: 10 s 1080p30, 5 s 4K, 30 s 720p. Chromium: small clips only (its software frame
// upload costs about 0.4 s at 1080p).
// Run after a build (cmake --build build):
//   node bench/lab/clip-bench.mjs [--skip-webkit] [--skip-chromium] [--only=1080,4k,720,small]
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

import { inChromium, inWebKit } from './webviews.mjs';
import { scriptSafe } from '../../lab/build.mjs';
import { bundleCode, exposeOnWindow } from '../../lab/test/bundle.js';
import { ENGINE_FILES } from '../../lab/test/browser/engine-page.js';
import { numberedClip, readNumbers } from '../../lab/test/fixtures/numbered-clip.js';

const HERE = path.dirname(new URL(import.meta.url).pathname);
const args = new Set(process.argv.slice(2));
const onlyArg = process.argv.find((a) => a.startsWith('--only='));
const CLIPS = {
  1080: { name: 'c1080.mp4', w: 1920, h: 1080, seconds: 10, webkit: true, bare: true, profile: true, plain: true },
  '4k': { name: 'c4k.mp4', w: 3840, h: 2160, seconds: 5, webkit: true, bare: true },
  720: { name: 'c720.mp4', w: 1280, h: 720, seconds: 30, webkit: true, bare: true },
  small: { name: 'c360.mp4', w: 640, h: 360, seconds: 10, chromium: true, bare: true, profile: true },
};
const only = onlyArg ? onlyArg.slice(7).split(',') : Object.keys(CLIPS);
const EX = { res: 'orig', acodec: 'aac', arate: 48000, abits: 16 };

function page() {
  const code = exposeOnWindow(bundleCode(ENGINE_FILES));
  const bench = fs.readFileSync(path.join(HERE, 'clip-page.js'), 'utf8');
  return `<!doctype html><meta charset="utf-8"><title>clip bench</title><body><script>${scriptSafe(code)}</script><script>${scriptSafe(bench)}</script></body>`;
}

// Serves the page, the clips and the plan; takes the exported files, log lines and results.
function server(dir, plan, out) {
  let waiter = null;
  const srv = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const chunks = [];
    req.on('data', (d) => chunks.push(d));
    await new Promise((r) => req.on('end', r));
    const body = Buffer.concat(chunks);
    if (req.method === 'POST') {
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

function ffmpegPeer(dir, c) {
  const t0 = performance.now();
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', path.join(dir, c.name), '-vf', `lut3d=${path.join(dir, 'look.cube')}`,
    '-c:v', 'libx264', '-preset', 'veryfast', '-c:a', 'copy', path.join(dir, 'peer.mp4')]);
  return performance.now() - t0;
}

function hasSound(file) {
  return execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type', '-of', 'csv=p=0', file]).toString().includes('audio');
}

// frames out ÷ frames in, and whether they are every number once, in order.
function frameCheck(file, n) {
  const got = readNumbers(file);
  const exact = got.length === n && got.every((v, i) => v === i);
  return { out: got.length, exact };
}

const f1 = (v) => v.toFixed(1);
const f2 = (v) => v.toFixed(2);

function report(where, dir, out, res, clips) {
  console.log(`\n== ${where}`);
  if (res.error) console.log('  page error:', res.error);
  for (const r of res.clips || []) {
    const c = Object.values(clips).find((k) => k.name === r.name);
    const n = c.seconds * 30;
    console.log(`  ${c.w}x${c.h}, ${c.seconds} s (${n} frames), ${r.way}:`);
    if (r.error) {
      console.log(`    export failed: ${r.error.split('\n')[0]}`);
    } else {
      const mp4 = path.join(out, r.files.find((f) => f.endsWith('.mp4')));
      const fc = frameCheck(mp4, n);
      console.log(`    Lab export ${f1(r.ms / 1000)} s; ratio to duration ${f2(r.ms / 1000 / c.seconds)}; frames out ÷ in ${fc.out} ÷ ${n}${fc.exact ? ', every frame once, in order' : ', NOT frame-exact'}; sound ${hasSound(mp4) ? 'there' : 'missing'}`);
    }
    if (r.plainMs) console.log(`    the same export without effects (grain, denoise, glow 0) ${f1(r.plainMs / 1000)} s; ratio to duration ${f2(r.plainMs / 1000 / c.seconds)}`);
    if (r.bare) {
      if (r.bare.error) console.log(`    bare decode → encode failed: ${r.bare.error}`);
      else console.log(`    bare decode → encode ${f1(r.bare.ms / 1000)} s (${r.bare.encoded} frames, ${f1(r.bare.frames / (r.bare.ms / 1000))} frames/s); ratio to duration ${f2(r.bare.ms / 1000 / c.seconds)}; Lab ÷ bare ${r.ms ? f2(r.ms / r.bare.ms) : '-'}`);
    }
    const peer = ffmpegPeer(dir, c);
    console.log(`    ffmpeg lut3d + libx264 veryfast ${f1(peer / 1000)} s; ratio to duration ${f2(peer / 1000 / c.seconds)}; Lab ÷ ffmpeg ${r.ms ? f2(r.ms / peer) : '-'}`);
    for (const [key, what] of [['profile', 'the Lab\'s default effects'], ['profilePlain', 'no effects']]) {
      const p = r[key];
      if (!p) continue;
      if (p.error) {
        console.log(`    profile (${what}) failed: ${p.error.split('\n')[0]}`);
        continue;
      }
      const sum = ['upload', 'passes', 'compose', 'readBack', 'encode'].reduce((a, k) => a + (p[k] || 0), 0);
      console.log(`    per frame, ${what} (median of 20, each step finished): upload ${f1(p.upload)} ms, two passes ${f1(p.passes)} ms, compose ${f1(p.compose)} ms, read-back ${f1(p.readBack)} ms, encode ${p.encode === null ? '-' : f1(p.encode)} ms = ${f1(sum)} ms (${f1(1000 / sum)} frames/s); a look-table upload ${f1(p.table)} ms`);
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
  const views = [
    { key: 'webkit', where: 'the program\'s WebKitGTK (llvmpipe)', run: inWebKit, skip: args.has('--skip-webkit') },
    { key: 'chromium', where: 'headless Chromium (SwiftShader)', run: inChromium, skip: args.has('--skip-chromium') },
  ];
  for (const v of views) {
    if (v.skip) continue;
    const picked = Object.fromEntries(only.filter((k) => CLIPS[k][v.key]).map((k) => [k, CLIPS[k]]));
    if (!Object.keys(picked).length) continue;
    const plan = Object.values(picked).map((c) => ({ name: c.name, ex: EX, bare: c.bare, profile: c.profile, plain: c.plain }));
    const out = fs.mkdtempSync(path.join(dir, `${v.key}-`));
    const srv = await server(dir, plan, out);
    try {
      console.log(`running in ${v.where} …`);
      const res = await v.run(srv, '/index.html', 3600000);
      report(v.where, dir, out, res, picked);
    } finally {
      await srv.close();
    }
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
