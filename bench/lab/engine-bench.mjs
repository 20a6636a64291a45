// Engine and full-page figures in both web views, the program's WebKitGTK and headless
// Chromium, on the same files, with ratios:
//   - loading 60 photos of 6 MP (decode, thumbnail, measurement, four workers), and where a
//     single photo's load spends its time
//   - previews per second, bare engine (render command until its last onAfter)
//   - the full Lab page: 60 photos dropped → every tile shows its preview; the grain slider
//     moved → every tile shows its new preview (the 140 ms pause included)
//   - a 24 MP photo from its file to a full-size JPEG, against `ffmpeg -vf lut3d` with a
//     33-point .cube table on the same file (whole process)
// Run (after the native build): node bench/lab/engine-bench.mjs
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { both } from './webviews.mjs';
import { scriptSafe as safe } from '../../lab/build.mjs';
import { exposeOnWindow } from '../../lab/test/bundle.js';

const HERE = path.dirname(fileURLToPath(import.meta.url));

// The checkout whose Lab is measured (its lab/src and dist/); ZL_BENCH_ROOT points at another
// one, e.g. an export of an older commit for before/after figures. A checkout whose sources are
// ES modules is bundled with its own test support, so it needs its own node_modules.
const ROOT = process.env.ZL_BENCH_ROOT || path.resolve(HERE, '..', '..');
// Older checkouts list classic scripts in lab/modules.json and concatenate them.
const CLASSIC = fs.existsSync(path.join(ROOT, 'lab', 'modules.json'));

const SUPPORT = ['colour/helpers.js', 'catalogue/cameras.js'];
const PHOTOS = 60;

const rootImport = (rel) => import(pathToFileURL(path.join(ROOT, rel)).href);

// The engine's modules as one page script whose top-level names the benchmark's page part
// reaches as globals.
async function engineCode() {
  if (CLASSIC) {
    const engine = JSON.parse(fs.readFileSync(path.join(ROOT, 'lab', 'modules.json'), 'utf8')).engine;
    const files = [...SUPPORT, ...engine.filter((f) => !SUPPORT.includes(f))];
    return files.map((f) => fs.readFileSync(path.join(ROOT, 'lab', 'src', f), 'utf8')).join('\n;\n');
  }
  // A copy of the engine's modules in one closed scope, every export on window (read live).
  const { bundleCode } = await rootImport('lab/test/bundle.js');
  const { ENGINE_FILES } = await rootImport('lab/test/browser/engine-page.js');
  return exposeOnWindow(bundleCode(ENGINE_FILES));
}

async function enginePage() {
  const code = await engineCode();
  const bench = fs.readFileSync(path.join(HERE, 'engine-page.js'), 'utf8');
  return `<!doctype html><meta charset="utf-8"><title>bench</title><body><script>${safe(bench.split('\nengineBench().then')[0])}</script>`
    + `<script>${safe(code)}</script><script>engineBench().then${safe(bench.split('\nengineBench().then')[1])}</script></body>`;
}

// The Lab page. Its page part reaches the interface's state and buildLUT: globals of the
// classic page, and on window in the test harness's exposed page (the built page with every
// export of the interface's modules on window) for ES-module sources.
async function labPage() {
  const lab = CLASSIC
    ? fs.readFileSync(path.join(ROOT, 'dist', 'zandor-lab', 'index.html'), 'utf8')
    : (await rootImport('lab/test/browser/harness.js')).exposedPage();
  // Before the Lab's scripts: keep the document's drop listener, so the benchmark can drop files.
  const keep = `<script>{ const add = document.addEventListener;
    document.addEventListener = function (type, fn, ...rest) { if (type === 'drop') window.__benchDrop = fn; return add.call(this, type, fn, ...rest); }; }</script>`;
  const first = lab.indexOf('<script');
  const at = lab.lastIndexOf('</body>');
  return lab.slice(0, first) + keep + lab.slice(first, at) + '<script src="/lab-page.js"></script>' + lab.slice(at);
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

// Photo-like JPEGs made by ffmpeg: moving gradients with grain. Kept between runs.
function photos() {
  const dir = path.join(os.tmpdir(), 'zl-bench-photos-1');
  const dst = path.join(dir, 'photos');
  if (!fs.existsSync(path.join(dst, 'list.json'))) {
    fs.mkdirSync(dst, { recursive: true });
    const gen = (size, n, pattern) => execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i',
      `gradients=s=${size}:speed=0.08:n=4,noise=alls=14:allf=t`, '-frames:v', String(n), '-q:v', '3', path.join(dst, pattern)]);
    gen('3000x2000', PHOTOS, 'IMG_%02d.jpg');
    gen('6000x4000', 1, 'photo24.jpg');
    const names = fs.readdirSync(dst).filter((n) => n.startsWith('IMG_')).sort();
    fs.writeFileSync(path.join(dst, 'list.json'), JSON.stringify(names));
  }
  return dir;
}

function ffmpegLut(dir) {
  const table = path.join(dir, 'look.cube');
  fs.writeFileSync(table, cube());
  const out = path.join(dir, 'ffmpeg-out.jpg');
  const times = [];
  for (let k = 0; k < 3; k++) {
    const t0 = performance.now();
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', path.join(dir, 'photos', 'photo24.jpg'), '-vf', `lut3d=file=${table}`, '-q:v', '2', out]);
    times.push(performance.now() - t0);
  }
  return Math.min(...times);
}

const f0 = (v) => v.toFixed(0);
const f2 = (v) => v.toFixed(2);

async function main() {
  const dir = photos();
  fs.writeFileSync(path.join(dir, 'engine.html'), await enginePage());
  fs.mkdirSync(path.join(dir, 'zandor-lab'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'zandor-lab', 'bench.html'), await labPage());
  fs.copyFileSync(path.join(HERE, 'lab-page.js'), path.join(dir, 'lab-page.js'));

  const dist = path.join(ROOT, 'dist');
  const eng = await both(dir, '/engine.html', dist);
  const lab = await both(dir, '/zandor-lab/bench.html', dist);
  const ff = ffmpegLut(dir);
  for (const r of [eng.webkit, eng.chromium, lab.webkit, lab.chromium]) if (r.error) throw new Error(r.error);

  const views = [['WebKitGTK', 'webkit'], ['Chromium ', 'chromium']];
  console.log(`photos: ${PHOTOS} JPEGs of 3000x2000, one of 6000x4000 (${dir})`);
  for (const [name, k] of views) {
    const e = eng[k];
    const l = lab[k];
    const bare = PHOTOS / (e.previews / 1000);
    const page = PHOTOS / (l.regrade / 1000);
    console.log(`${name} load ${f0(e.load)} ms (${e.items} items)  [one photo: createImageBitmap ${f0(e.loadStages.bitmap)} ms, <img> decode ${f0(e.loadStages.img)} ms, thumbnail ${f0(e.loadStages.thumb)} ms, stats ${f0(e.loadStages.stats)} ms, before JPEG ${f0(e.loadStages.before)} ms]`);
    console.log(`${name} previews: bare engine ${f0(e.previews)} ms = ${bare.toFixed(1)}/s; full page, slider → last shown ${f0(l.regrade)} ms = ${page.toFixed(1)}/s (runs ${l.regradeRuns.map(f0).join(', ')}); page/bare ${f2(page / bare)}`);
    const ps = e.previewStages;
    const bareDefault = PHOTOS / (e.previewsDefault / 1000);
    console.log(`${name} previews with the page's default effects: bare engine ${f0(e.previewsDefault)} ms = ${bareDefault.toFixed(1)}/s; page/bare with the same effects ${f2(page / bareDefault)}  [one preview: passes ${f2(ps.run)} ms, compose ${f2(ps.compose)} ms, JPEG ${f2(ps.jpeg)} ms]`);
    if (l.timeline) console.log(`${name} full page: colour table ${f0(l.lutMs)} ms; groups of previews arrive at (ms after the slider, ms in onAfter) ${l.timeline.map(([t, d]) => `${t}/${d}`).join(' ')}`);
    console.log(`${name} full page, drop of ${l.n} photos → all previews shown ${f0(l.pick)} ms`);
    console.log(`${name} 24 MP file → JPEG ${f0(e.full.ms)} ms (decode ${f0(e.full.decode)}, render+compose ${f0(e.full.render)}, encode ${f0(e.full.encode)}; ${e.full.size.join('x')}, ${(e.full.bytes / 1e6).toFixed(1)} MB); ffmpeg lut3d ${f0(ff)} ms; ratio ${f2(e.full.ms / ff)}`);
  }
  console.log(`ratios WebKitGTK/Chromium: load ${f2(eng.webkit.load / eng.chromium.load)}, bare previews ${f2(eng.webkit.previews / eng.chromium.previews)}, page regrade ${f2(lab.webkit.regrade / lab.chromium.regrade)}, 24 MP ${f2(eng.webkit.full.ms / eng.chromium.full.ms)}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
