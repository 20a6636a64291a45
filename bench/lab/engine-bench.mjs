// Engine and full-page figures in both web views, the program's WebKitGTK and headless
// Chromium, on the same files, with ratios:
//   - loading 60 photos of 6 MP (decode, thumbnail, measurement, four workers), and the drop of
//     them in the engine alone (load, then every preview) against the full page (drop → every
//     tile shows its preview)
//   - previews per second, bare engine (render command until its last onAfter) with effects off
//     and with the page's default effects, and the full Lab page regrading the same 60 photos
//     (slider moved → every tile shows its new preview; also counted from the page's render
//     command, after its 140 ms pause and its colour table): page/bare
//   - a 24 MP photo as the export makes it, from its file on disk to the JPEG written to disk,
//     with the page's default effects (denoise, glow and grain: two passes) and with effects
//     off, each run followed by `ffmpeg -vf lut3d` with a 33-point .cube table on the same file
//     (whole process), 5 times: min / median / max and the ratio of each run to its ffmpeg run
// Figures of an older checkout: ZL_BENCH_ROOT=DIR (e.g. `git archive` of a commit, with its own
// node_modules); its engine runs in the same benchmark pages.
// Run (after the native build): node bench/lab/engine-bench.mjs
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { both } from './webviews.mjs';
import { scriptSafe as safe } from '../../lab/build.mjs';
import { exposeOnWindow } from '../../lab/test/bundle.js';
import { photoSet, cubeFile } from './photo-fixtures.mjs';
import { measured, runCommand } from './proc-figures.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));

// The checkout whose Lab is measured (its lab/src and dist/); ZL_BENCH_ROOT points at another
// one, e.g. an export of an older commit for before/after figures. A checkout whose sources are
// ES modules is bundled with its own test support, so it needs its own node_modules.
const ROOT = process.env.ZL_BENCH_ROOT || path.resolve(HERE, '..', '..');
// Older checkouts list classic scripts in lab/modules.json and concatenate them.
const CLASSIC = fs.existsSync(path.join(ROOT, 'lab', 'modules.json'));

const SUPPORT = ['colour/helpers.js', 'catalogue/cameras.js'];
const PHOTOS = 60;
const BIG = ['real', 'noise'];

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

// The photos the pages read (/photos/…): PHOTOS of 6 MP made from photographs for loading and
// previews, and two of 24 MP for the export rows, a photograph (the main one) and a noisy one
// (dearer to decode). Kept between runs.
async function photos() {
  const dir = path.join(os.tmpdir(), 'zl-bench-engine');
  const dst = path.join(dir, 'photos');
  fs.mkdirSync(dst, { recursive: true });
  const six = await photoSet('real', PHOTOS, '3000x2000');
  for (const n of six.names) if (!fs.existsSync(path.join(dst, n))) fs.copyFileSync(path.join(six.dir, n), path.join(dst, n));
  fs.writeFileSync(path.join(dst, 'list.json'), JSON.stringify(six.names));
  for (const kind of BIG) fs.copyFileSync(path.join((await photoSet(kind, 50)).one, 'photo24.jpg'), path.join(dst, `${kind}24.jpg`));
  fs.writeFileSync(path.join(dst, 'big.json'), JSON.stringify(BIG.map((k) => `${k}24.jpg`)));
  return dir;
}

// The page's two requests between its steps: write a file it made, run ffmpeg on a photo
// (its wall time and CPU-seconds).
function routes(dir) {
  const table = cubeFile(path.join(dir, 'look.cube'));
  const out = path.join(dir, 'out');
  fs.mkdirSync(out, { recursive: true });
  return {
    '/write': async (body, url) => {
      fs.writeFileSync(path.join(out, path.basename(url.searchParams.get('name'))), body);
      return body.length;
    },
    '/ffmpeg': async (body, url) => {
      const photo = path.join(dir, 'photos', path.basename(url.searchParams.get('name')));
      const r = await measured(() => runCommand('ffmpeg', ['-v', 'error', '-y', '-i', photo, '-vf', `lut3d=file=${table}`, '-q:v', '2', path.join(out, 'ffmpeg.jpg')]));
      return JSON.stringify({ ms: r.s * 1000, cpu: r.cpu });
    },
  };
}

const f0 = (v) => v.toFixed(0);
const f2 = (v) => v.toFixed(2);
const sorted = (a) => [...a].sort((x, y) => x - y);
const med = (a) => sorted(a)[Math.floor(a.length / 2)];
// min / median / max of a list
const mmm = (a, f = f0) => { const s = sorted(a); return `${f(s[0])} / ${f(med(s))} / ${f(s[s.length - 1])}`; };
const rate = (n, ms) => n / (ms / 1000);

async function main() {
  const dir = await photos();
  fs.writeFileSync(path.join(dir, 'engine.html'), await enginePage());
  fs.mkdirSync(path.join(dir, 'zandor-lab'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'zandor-lab', 'bench.html'), await labPage());
  fs.copyFileSync(path.join(HERE, 'lab-page.js'), path.join(dir, 'lab-page.js'));

  const dist = path.join(ROOT, 'dist');
  const only = process.env.ZL_BENCH_VIEWS || 'webkit,chromium';
  const exportOnly = ['export', 'stages'].includes(process.env.ZL_BENCH_ONLY);
  const query = new URLSearchParams({ ...(exportOnly ? { only: process.env.ZL_BENCH_ONLY } : {}), ...(process.env.ZL_BENCH_REPS ? { reps: process.env.ZL_BENCH_REPS } : {}) });
  const eng = await both(dir, `/engine.html?${query}`, dist, 900000, routes(dir), only);
  const lab = exportOnly ? {} : await both(dir, '/zandor-lab/bench.html', dist, 900000, {}, only);
  for (const r of [eng.webkit, eng.chromium, lab.webkit, lab.chromium]) if (r && r.error) throw new Error(r.error);

  console.log(`checkout: ${ROOT}`);
  console.log(`photos: ${PHOTOS} JPEGs of 3000x2000, one of 6000x4000 (${dir}); figures are min / median / max`);
  for (const [name, k] of [['WebKitGTK', 'webkit'], ['Chromium ', 'chromium']]) {
    const e = eng[k];
    const l = lab[k];
    if (!e) continue;
    if (l) loadRows(name, e, l);
    for (const [photo, F] of Object.entries(e.full)) {
      const ff = F.ffmpeg;
      for (const [what, runs, ffs] of [['default effects', F.default, ff.filter((_, i) => i % 2 === 0)], ['effects off', F.off, ff.filter((_, i) => i % 2 === 1)]]) {
        const ms = runs.map((r) => r.ms);
        const at = runs.indexOf(runs.find((r) => r.ms === med(ms)));
        const m = runs[at];
        console.log(`${name} 24 MP file → JPEG file (${photo}), ${what}: ${mmm(ms)} ms, ${mmm(runs.map((r) => r.cpu), f2)} CPU-s [median run: decode ${f0(m.decode)}, passes+compose ${f0(m.render)}, encode ${f0(m.encode)}, write ${f0(m.write)} ms; ${m.size.join('x')}, ${(m.bytes / 1e6).toFixed(1)} MB]; ffmpeg lut3d ${mmm(ffs.map((r) => r.ms))} ms, ${mmm(ffs.map((r) => r.cpu), f2)} CPU-s; ratio ${mmm(runs.map((r, i) => r.ms / ffs[i].ms), f2)} (wall), ${mmm(runs.map((r, i) => r.cpu / ffs[i].cpu), f2)} (CPU)`);
      }
    }
    const sg = e.stages;
    const step = (s) => `${f0(s.ms)} ms ${f2(s.cpu)} CPU-s`;
    console.log(`${name} one 24 MP photograph without camera format or lens, each step waited for (the run with the median passes of 3); wall and CPU-seconds of the web view:`);
    for (const [k, what] of [['default', 'default effects'], ['off', 'effects off'], ['denoise', 'denoise 40 only'], ['glow', 'glow 15 only'], ['grain', 'grain 30 only']]) {
      const s = sg[k];
      const alone = ['grade', 'mips', 'final', 'single'].filter((p) => s[p]).map((p) => `${p} ${step(s[p])}`).join(', ');
      console.log(`  ${what}: upload ${step(s.upload)}, passes ${step(s.passes)} [each drawn again alone: ${alone}], compose ${step(s.compose)}, JPEG ${step(s.encode)}`);
    }
  }
}

function loadRows(name, e, l) {
  const ls = e.loadStages;
  console.log(`${name} load of ${e.items} photos ${mmm(e.loads)} ms  [one photo: createImageBitmap ${f0(ls.bitmap)} ms, thumbnail ${f0(ls.thumb)} ms, stats ${f0(ls.stats)} ms, before JPEG ${f0(ls.before)} ms]`);
  const bareOff = e.previewsOff.map((ms) => rate(PHOTOS, ms));
  const bareDef = e.previewsDefault.map((ms) => rate(PHOTOS, ms));
  const page = l.regradeRuns.map((ms) => rate(PHOTOS, ms));
  const pageCmd = l.fromRender.map((ms) => rate(PHOTOS, ms));
  console.log(`${name} previews/s, bare engine: effects off ${mmm(bareOff, f2)}, default effects ${mmm(bareDef, f2)}`);
  console.log(`${name} previews/s, full page regrading (default effects): from the slider ${mmm(page, f2)}, from its render command ${mmm(pageCmd, f2)}`);
  console.log(`${name} page/bare (medians, default effects): from the slider ${f2(med(page) / med(bareDef))}, from the render command ${f2(med(pageCmd) / med(bareDef))}`);
  if (l.timeline) console.log(`${name} full page: colour table ${f0(l.lutMs)} ms; groups of previews arrive at (ms after the slider, ms in onAfter) ${l.timeline.map(([t, d]) => `${t}/${d}`).join(' ')}`);
  console.log(`${name} drop of ${l.n} photos → all previews shown: full page ${mmm(l.pick)} ms, engine alone (load + previews) ${mmm(e.drop)} ms; page/engine (medians) ${f2(med(l.pick) / med(e.drop))}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
