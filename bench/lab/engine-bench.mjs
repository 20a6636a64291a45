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

// The page's two requests between its steps: write a file it made, run ffmpeg on the photo.
function routes(dir) {
  const table = path.join(dir, 'look.cube');
  fs.writeFileSync(table, cube());
  const out = path.join(dir, 'out');
  fs.mkdirSync(out, { recursive: true });
  return {
    '/write': async (body, url) => {
      fs.writeFileSync(path.join(out, path.basename(url.searchParams.get('name'))), body);
      return body.length;
    },
    '/ffmpeg': async () => {
      const t0 = performance.now();
      execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', path.join(dir, 'photos', 'photo24.jpg'), '-vf', `lut3d=file=${table}`, '-q:v', '2', path.join(out, 'ffmpeg.jpg')]);
      return performance.now() - t0;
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
  const dir = photos();
  fs.writeFileSync(path.join(dir, 'engine.html'), await enginePage());
  fs.mkdirSync(path.join(dir, 'zandor-lab'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'zandor-lab', 'bench.html'), await labPage());
  fs.copyFileSync(path.join(HERE, 'lab-page.js'), path.join(dir, 'lab-page.js'));

  const dist = path.join(ROOT, 'dist');
  const only = process.env.ZL_BENCH_VIEWS || 'webkit,chromium';
  const eng = await both(dir, '/engine.html', dist, 900000, routes(dir), only);
  const lab = await both(dir, '/zandor-lab/bench.html', dist, 900000, {}, only);
  for (const r of [eng.webkit, eng.chromium, lab.webkit, lab.chromium]) if (r && r.error) throw new Error(r.error);

  console.log(`checkout: ${ROOT}`);
  console.log(`photos: ${PHOTOS} JPEGs of 3000x2000, one of 6000x4000 (${dir}); figures are min / median / max`);
  for (const [name, k] of [['WebKitGTK', 'webkit'], ['Chromium ', 'chromium']]) {
    const e = eng[k];
    const l = lab[k];
    if (!e || !l) continue;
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
    const ff = e.full.ffmpeg;
    for (const [what, runs, ffs] of [['default effects', e.full.default, ff.filter((_, i) => i % 2 === 0)], ['effects off', e.full.off, ff.filter((_, i) => i % 2 === 1)]]) {
      const ms = runs.map((r) => r.ms);
      const ratios = runs.map((r, i) => r.ms / ffs[i]);
      const at = runs.indexOf(runs.find((r) => r.ms === med(ms)));
      const m = runs[at];
      console.log(`${name} 24 MP file → JPEG file, ${what}: ${mmm(ms)} ms [median run: decode ${f0(m.decode)}, passes+compose ${f0(m.render)}, encode ${f0(m.encode)}, write ${f0(m.write)}; ${m.size.join('x')}, ${(m.bytes / 1e6).toFixed(1)} MB]; ffmpeg lut3d ${mmm(ffs)} ms; ratio ${mmm(ratios, f2)}`);
    }
    const sg = e.stages;
    console.log(`${name} 24 MP passes+compose alone (median of 3, GPU waited for): default ${f0(sg.default)} ms, effects off ${f0(sg.off)}, denoise 40 only ${f0(sg.denoise)}, glow 15 only ${f0(sg.glow)}, grain 30 only ${f0(sg.grain)}`);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
