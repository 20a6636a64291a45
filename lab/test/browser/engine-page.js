// A page with a copy of the engine's modules whose every export is on window (read live, so
// tests reach ST, run and HANDLERS directly), recorders for ZL and toast, and a few picture
// helpers; shared by the engine's browser tests. openEngine(t, query, extra) opens it in
// headless Chromium; `extra` names further classic scripts (paths from the repository root)
// loaded after the engine, `standIns` exports replaced (see pageHtml).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { serve, launch, watch, ROOT } from './harness.js';
import { bundleCode, exposeOnWindow } from '../bundle.js';
import { ENTRIES, bundle, scriptSafe } from '../../build.mjs';

// Every module of the engine's scope but its entry, which would start an engine of its own.
export const ENGINE_FILES = Object.keys(bundle(ENTRIES.engine).graph).filter((f) => f !== ENTRIES.engine);

// Recorders for the interface's side and a few helpers the tests use in the page.
const PRELUDE = `
// ?nogl: the page's canvases offer no WebGL2, as in a web view without it.
if (location.search.includes('nogl')) {
  const get = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
    return type === 'webgl2' ? null : get.call(this, type, ...rest);
  };
}
const LOG = { mat: 'photo', items: [], after: [], big: [], toasts: [], errors: [], overlay: [], drag: [] };
const ZL = {
  material: () => LOG.mat,
  onItems: (l) => LOG.items.push(l),
  onAfter: (m) => LOG.after.push(m),
  onBig: (id, a, b) => LOG.big.push([id, a, b]),
  onOverlay: (n) => LOG.overlay.push(n),
  onError: (m) => LOG.errors.push(m),
  dragging: (on) => LOG.drag.push(on),
};
function toast(msg, stay) { LOG.toasts.push([msg, !!stay]); }
function lutOf(N, fn) {
  const L = new Float32Array(N * N * N * 4);
  for (let b = 0; b < N; b++) for (let g = 0; g < N; g++) for (let r = 0; r < N; r++) {
    L.set([...fn(r / (N - 1), g / (N - 1), b / (N - 1)), 1], ((b * N + g) * N + r) * 4);
  }
  return L;
}
function neutral(lens) {
  return {
    mode: 'auto', material: 'photo', auto: { exposure: false, contrast: false, wb: false }, man: null,
    fx: { grain: 0, denoise: 0, glow: 0 },
    cam: { format: 'none', lens: lens || 'none', fmt: fmtById('none'), lensP: lensById(lens || 'none'), camP: CAMERAS[0] },
    film: null, overlay: false, lutSize: 33,
  };
}
// neutral() with the few fields a case names.
function settingsOf(o) {
  const s = neutral(o.lens);
  if (o.format) Object.assign(s.cam, { format: o.format, fmt: fmtById(o.format) });
  if (o.auto) s.auto = o.auto;
  if (o.mode) s.mode = o.mode;
  s.man = o.man || null;
  s.film = o.film || null;
  if (o.fx) s.fx = o.fx;
  return s;
}
// A test picture: smooth ramps with a few hard blocks.
function testPicture(w, h) {
  const c = document.createElement('canvas');
  c.width = w; c.height = h;
  const x = c.getContext('2d', { willReadFrequently: true });
  const img = x.createImageData(w, h);
  for (let j = 0; j < h; j++) for (let i = 0; i < w; i++) {
    const p = (j * w + i) * 4;
    img.data[p] = Math.round((255 * i) / (w - 1));
    img.data[p + 1] = Math.round((255 * j) / (h - 1));
    img.data[p + 2] = ((i >> 4) + (j >> 4)) % 2 ? 230 : 20;
    img.data[p + 3] = 255;
  }
  x.putImageData(img, 0, 0);
  return c;
}
function pixels(src) {
  const c = document.createElement('canvas');
  c.width = src.width; c.height = src.height;
  const x = c.getContext('2d', { willReadFrequently: true });
  x.drawImage(src, 0, 0);
  return x.getImageData(0, 0, c.width, c.height).data;
}
function solid(w, h, colour) {
  const c = document.createElement('canvas');
  c.width = w; c.height = h;
  const x = c.getContext('2d', { willReadFrequently: true });
  x.fillStyle = colour; x.fillRect(0, 0, w, h);
  return c;
}
async function decodeUrl(url) {
  const img = new Image();
  img.src = url;
  await img.decode();
  return img;
}
const until = async (fn, ms = 20000) => {
  const t0 = performance.now();
  while (!fn()) {
    if (performance.now() - t0 > ms) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 10));
  }
};
`;

// standIns: { 'area/module.js': { name: 'stand-in as source text' } } replaces those exports for
// the modules that import them (the module's other names stay real); the page reaches them, and
// the real module's namespace as `.real`, through __standIns[module].
export function pageHtml(extra = [], standIns = null) {
  let code;
  let prelude = PRELUDE;
  if (!standIns) code = bundleCode(ENGINE_FILES);
  else {
    const names = Object.fromEntries(Object.entries(standIns).map(([f, m]) => [f, Object.keys(m)]));
    code = bundleCode(ENGINE_FILES, names, { partial: true });
    const decl = Object.entries(standIns).map(([f, m]) =>
      `${JSON.stringify(f)}: { ${Object.entries(m).map(([k, v]) => `${k}: ${v}`).join(', ')} }`);
    prelude += `\nconst __standIns = { ${decl.join(', ')} };\n`;
  }
  const more = extra.map((f) => fs.readFileSync(path.join(ROOT, f), 'utf8'));
  return `<!doctype html><meta charset="utf-8"><title>engine</title><body>${[prelude, exposeOnWindow(code), ...more]
    .map((c) => `<script>${scriptSafe(c)}</script>`).join('')}</body>`;
}

export async function openEngine(t, query = '', extra = [], standIns = null) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-engine-'));
  fs.writeFileSync(path.join(dir, 'index.html'), pageHtml(extra, standIns));
  const server = await serve(dir);
  const browser = await launch();
  const page = browser.context.pages()[0] || (await browser.context.newPage());
  const { errors } = watch(page);
  t.after(async () => {
    await browser.close();
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  await page.goto(`${server.origin}/index.html${query}`);
  return { page, errors };
}

