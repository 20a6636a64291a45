// The Lab page's weight and start-up:
//   - the byte size of the page file and of its two inline Lab scripts, the engine's scope and
//     the interface's;
//   - in headless Chromium, the time from navigation start to the first view rendered and to
//     the demo pictures' previews all shown in the overview (median of several runs, each in a
//     fresh tab; the time is taken at the start of the frame that draws the change).
// Given several page files, all are measured in the same process, runs alternating, and the
// ratio of each to the first is printed. Every page is served in place of the Lab's own, with
// the rest of dist/ (fonts, pictures, zoom indicator) beside it.
// With --webkit the start-up is measured in the program's WebKitGTK instead (the bench web view
// with the program's settings, a fresh process, Xvfb and home for every run; needs the native
// build).
// Usage: node bench/lab/page-bench.mjs [--runs N] [--webkit] [page.html ...]
//   (default page: dist/zandor-lab/index.html), e.g. against an older page:
//   git show 13bb894:dist/zandor-lab/index.html > /tmp/old.html
//   node bench/lab/page-bench.mjs /tmp/old.html dist/zandor-lab/index.html
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { DIST, serve, launch, watch } from '../../lab/test/browser/harness.js';
import { serveBench, inWebKit } from './webviews.mjs';

const args = process.argv.slice(2);
const ri = args.indexOf('--runs');
const RUNS = ri >= 0 ? Math.max(1, parseInt(args[ri + 1], 10) || 1) : 7;
const WEBKIT = args.includes('--webkit');
const files = args.filter((a, i) => !a.startsWith('--') && !(ri >= 0 && i === ri + 1));
if (!files.length) files.push(path.join(DIST, 'zandor-lab', 'index.html'));
const DEMO_N = 5;

const bytes = (s) => Buffer.byteLength(s, 'utf8');

// The page's inline script that carries the Lab: the engine's scope comes first and ends with
// the one name it gives the page; the interface's scope is the rest of that script.
function labScripts(html) {
  for (const m of html.matchAll(/<script>([\s\S]*?)<\/script>/g)) {
    const text = m[1];
    const web = text.indexOf('window.WEB = WEB;');
    if (web < 0) continue;
    const end = text.indexOf('})();', web);
    if (end < 0) break;
    return { engine: text.slice(0, end + 5).trim(), ui: text.slice(end + 5).trim() };
  }
  throw new Error('no inline script with the engine\'s scope (one that sets window.WEB)');
}

// Put before the page's own scripts: notes when the first view is in #main and when every demo
// tile shows its item's preview, each at the start of the next frame. ITEMS is the interface's
// batch, a page global in both the classic page and the module page.
const PROBE = `(() => {
  const R = { first: null, previews: null };
  window.__pageBench = R;
  const at = (key) => requestAnimationFrame(() => { R[key] = performance.now(); });
  const firstView = () => { const m = document.getElementById('main'); return !!(m && m.children.length); };
  const previewsShown = () => {
    if (typeof ITEMS === 'undefined' || ITEMS.length !== ${DEMO_N}) return false;
    return ITEMS.every((x) => {
      if (!x.after) return false;
      const ph = document.querySelector('.strip .tile[data-sel="' + x.id + '"] .ph');
      return !!ph && ph.style.backgroundImage.includes(x.after);
    });
  };
  let first = false;
  const mo = new MutationObserver(() => {
    if (!first && firstView()) { first = true; at('first'); }
    if (first && previewsShown()) { mo.disconnect(); at('previews'); }
  });
  mo.observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['style'] });
})();`;

// One start in a fresh tab (the previous one closed, so a new renderer process) with empty
// storage: neither compiled code nor saved settings carry over from an earlier run.
async function startOnce(context, origin, pagePath) {
  const page = await context.newPage();
  try {
    const { errors } = watch(page);
    await page.goto(`${origin}/__blank`);
    await page.evaluate(() => localStorage.clear());
    await page.goto(origin + pagePath, { waitUntil: 'commit' });
    try {
      await page.waitForFunction(() => window.__pageBench && window.__pageBench.previews !== null, null, { timeout: 120000, polling: 100 });
    } catch (e) {
      throw new Error(`${pagePath}: the demo previews did not all show within 120 s${errors.length ? ` (${errors.join('; ')})` : ''}`);
    }
    return await page.evaluate(() => window.__pageBench);
  } finally {
    await page.close();
  }
}

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const f0 = (v) => v.toFixed(0);
const f2 = (v) => v.toFixed(2);

const pages = files.map((file, i) => {
  const html = fs.readFileSync(file, 'utf8');
  const s = labScripts(html);
  return { file, html, path: `/zandor-lab/page-bench-${i}.html`, size: { file: bytes(html), engine: bytes(s.engine), ui: bytes(s.ui) }, first: [], previews: [] };
});

// In WebKitGTK the probe sits in the page itself, before its first script, and posts what it saw.
const REPORT = `(() => {
  const wait = () => (window.__pageBench.previews === null ? setTimeout(wait, 50)
    : fetch('/results', { method: 'POST', body: JSON.stringify(window.__pageBench) }));
  wait();
})();`;

async function webkitRuns() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-page-bench-'));
  fs.mkdirSync(path.join(dir, 'zandor-lab'));
  for (const p of pages) {
    const at = p.html.indexOf('<script>');
    fs.writeFileSync(path.join(dir, p.path), `${p.html.slice(0, at)}<script>${PROBE}\n${REPORT}</script>\n${p.html.slice(at)}`);
  }
  const srv = await serveBench(dir, DIST);
  try {
    for (const p of pages) await inWebKit(srv, p.path, 120000); // warm the disk cache
    for (let k = 0; k < RUNS; k++) {
      for (const p of k % 2 ? [...pages].reverse() : pages) {
        const r = await inWebKit(srv, p.path, 120000);
        p.first.push(r.first);
        p.previews.push(r.previews);
      }
    }
  } finally {
    await srv.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

if (WEBKIT) await webkitRuns();
else await chromiumRuns();

async function chromiumRuns() {
const server = await serve(DIST, Object.fromEntries(pages.map((p) => [p.path, p.html])));
const browser = await launch();
try {
  await browser.context.addInitScript({ content: PROBE });
  for (const p of pages) await startOnce(browser.context, server.origin, p.path); // warm the disk cache
  for (let k = 0; k < RUNS; k++) {
    for (const p of k % 2 ? [...pages].reverse() : pages) {
      const r = await startOnce(browser.context, server.origin, p.path);
      p.first.push(r.first);
      p.previews.push(r.previews);
    }
  }
} finally {
  await browser.close();
  await server.close();
}
}

const w = Math.max(...pages.map((p) => p.file.length), 4);
console.log(`Lab page: bytes of the file and of its inline Lab scripts; ${WEBKIT ? 'WebKitGTK' : 'headless Chromium'} start-up, median of ${RUNS} runs (ms after navigation start)`);
console.log('page'.padEnd(w) + 'file'.padStart(10) + 'engine'.padStart(9) + 'interface'.padStart(11) + 'first view'.padStart(12) + 'previews'.padStart(10));
for (const p of pages) {
  p.med = { first: median(p.first), previews: median(p.previews) };
  console.log(p.file.padEnd(w) + String(p.size.file).padStart(10) + String(p.size.engine).padStart(9) + String(p.size.ui).padStart(11)
    + f0(p.med.first).padStart(12) + f0(p.med.previews).padStart(10));
}
for (const p of pages) {
  console.log(`  ${p.file}: first view ${p.first.map(f0).join(', ')}; previews ${p.previews.map(f0).join(', ')}`);
}
const [base] = pages;
for (const p of pages.slice(1)) {
  console.log(`ratio ${p.file} / ${base.file}: file ${f2(p.size.file / base.size.file)}, engine ${f2(p.size.engine / base.size.engine)}, `
    + `interface ${f2(p.size.ui / base.size.ui)}, first view ${f2(p.med.first / base.med.first)}, previews ${f2(p.med.previews / base.med.previews)}`);
}
