'use strict';
// The engine in headless Chromium (WebGL2 on SwiftShader): the grading pipeline, its guards
// against short drawing buffers and lost contexts, and the command handlers. The engine's
// modules are loaded into an open page scope, so the tests reach ST, run and HANDLERS directly;
// ZL and toast are recorders.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { serve, launch, watch, ROOT } = require('./harness.js');

const ENGINE_FILES = [
  'colour/helpers.js', 'catalogue/cameras.js',
  'engine/state.js', 'engine/geometry.js', 'engine/compose.js', 'engine/stats.js',
  'engine/shaders/vs.js', 'engine/shaders/grade.js', 'engine/shaders/final.js', 'engine/gl.js',
  'media/files.js', 'media/raw.js', 'media/video.js', 'media/loader.js', 'media/pick.js', 'media/demo.js',
  'engine/handlers.js',
];

// Recorders for the interface's side and a few helpers the tests use in the page.
const PRELUDE = `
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

function pageHtml() {
  const code = ENGINE_FILES.map((f) => fs.readFileSync(path.join(ROOT, 'lab', 'src', f), 'utf8')).join('\n;\n');
  const safe = (s) => s.replace(/<\/(script)/gi, '<\\/$1');
  return `<!doctype html><meta charset="utf-8"><title>engine</title><body><script>${safe(PRELUDE)}</script><script>${safe(code)}</script></body>`;
}

async function openEngine(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-engine-'));
  fs.writeFileSync(path.join(dir, 'index.html'), pageHtml());
  const server = await serve(dir);
  const browser = await launch();
  const page = browser.context.pages()[0] || (await browser.context.newPage());
  const { errors } = watch(page);
  t.after(async () => {
    await browser.close();
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  await page.goto(`${server.origin}/index.html`);
  return { page, errors };
}

test('pipeline: colour tables, lens mapping, short drawing buffers and a lost context', async (t) => {
  const { page, errors } = await openEngine(t);

  await t.test('an identity table with neutral settings returns the picture within 2/255', async () => {
    const r = await page.evaluate(() => {
      setLUT(lutOf(33, (r, g, b) => [r, g, b]), 33);
      const src = testPicture(300, 200);
      const out = run(src, 300, 200, {}, neutral(), 320);
      const a = pixels(src);
      const b = pixels(glc);
      let worst = 0;
      for (let i = 0; i < a.length; i++) worst = Math.max(worst, Math.abs(a[i] - b[i]));
      return { out, worst, alpha: b.every((v, i) => i % 4 !== 3 || v === 255) };
    });
    assert.deepEqual(r.out, { w: 300, h: 200 });
    assert.ok(r.worst <= 2, `largest difference ${r.worst}`);
    assert.ok(r.alpha);
  });

  await t.test('a non-identity table shows in the output (inverted colours)', async () => {
    const worst = await page.evaluate(() => {
      setLUT(lutOf(33, (r, g, b) => [1 - r, 1 - g, 1 - b]), 33);
      const src = testPicture(300, 200);
      run(src, 300, 200, {}, neutral(), 320);
      const a = pixels(src);
      const b = pixels(glc);
      let w = 0;
      for (let i = 0; i < a.length; i++) if (i % 4 !== 3) w = Math.max(w, Math.abs(255 - a[i] - b[i]));
      return w;
    });
    assert.ok(worst <= 2, `largest difference ${worst}`);
  });

  await t.test('the fisheye blackens the corners; another barrel lens fills the frame', async () => {
    const r = await page.evaluate(() => {
      setLUT(lutOf(33, (r, g, b) => [r, g, b]), 33);
      const src = solid(320, 200, '#ffffff');
      const corners = (lens) => {
        run(src, 320, 200, {}, neutral(lens), 320);
        const p = pixels(glc);
        const at = (x, y) => Array.from(p.slice((y * 320 + x) * 4, (y * 320 + x) * 4 + 3));
        return { corners: [at(0, 0), at(319, 0), at(0, 199), at(319, 199)], centre: at(160, 100) };
      };
      return { fish: corners('fisheye'), uwide: corners('uwide') };
    });
    for (const c of r.fish.corners) assert.deepEqual(c, [0, 0, 0]);
    assert.ok(r.fish.centre.every((v) => v > 240));
    for (const c of r.uwide.corners) assert.ok(c.every((v) => v > 100), `uwide corner ${c}`);
  });

  await t.test('a drawing buffer smaller than the output fails the run instead of handing on a cut picture', async () => {
    const r = await page.evaluate(() => {
      const w = MAXTEX;
      const h = Math.round(MAXTEX * 2 / 3);
      const src = solid(w, h, '#808080');
      let msg = null;
      try {
        run(src, w, h, {}, neutral(), 0);
      } catch (e) {
        msg = e.message;
      }
      const asked = [glc.width, glc.height];
      const given = [gl.drawingBufferWidth, gl.drawingBufferHeight];
      const after = run(solid(64, 48, '#808080'), 64, 48, {}, neutral(), 320);
      return { msg, asked, given, after };
    });
    // Where the platform gives the whole buffer there is nothing to guard; here it does not.
    if (r.given[0] === r.asked[0] && r.given[1] === r.asked[1]) {
      assert.equal(r.msg, null);
    } else {
      assert.match(r.msg, /^Bild zu groß für die Grafik \(\d+ × \d+ Pixel\)$/);
    }
    assert.deepEqual(r.after, { w: 64, h: 48 });
  });

  await t.test('a lost context fails runs and previews with a message; after restore the last table grades again', async () => {
    const r = await page.evaluate(async () => {
      const L = lutOf(33, (r, g, b) => [1 - r, 1 - g, 1 - b]);
      setLUT(L, 33);
      const ext = gl.getExtension('WEBGL_lose_context');
      const lost = new Promise((res) => glc.addEventListener('webglcontextlost', res, { once: true }));
      ext.loseContext();
      await lost;
      let msg = null;
      try {
        run(testPicture(64, 48), 64, 48, {}, neutral(), 320);
      } catch (e) {
        msg = e.message;
      }
      // Through the handlers: no preview may arrive, the user hears why.
      ST.items = [{ id: 'f0', thumb: testPicture(64, 48), st: {} }];
      LOG.after.length = 0;
      LOG.toasts.length = 0;
      WEB.handle('render', { settings: neutral(), lut: L });
      await new Promise((r) => setTimeout(r, 50));
      const afterLost = LOG.after.length;
      const toasts = LOG.toasts.slice();
      const restored = new Promise((res) => glc.addEventListener('webglcontextrestored', res, { once: true }));
      ext.restoreContext();
      await restored;
      const src = testPicture(64, 48);
      run(src, 64, 48, {}, neutral(), 320);
      const a = pixels(src);
      const b = pixels(glc);
      let worst = 0;
      for (let i = 0; i < a.length; i++) if (i % 4 !== 3) worst = Math.max(worst, Math.abs(255 - a[i] - b[i]));
      return { msg, afterLost, toasts, worst };
    });
    assert.equal(r.msg, 'WebGL-Kontext verloren – Bild nicht gerendert');
    assert.equal(r.afterLost, 0);
    assert.deepEqual(r.toasts, [['WebGL-Kontext verloren – Bild nicht gerendert', false]]);
    assert.ok(r.worst <= 2, `largest difference after restore ${r.worst}`);
  });

  assert.deepEqual(errors.filter((e) => !e.includes('WebGL-Kontext verloren')), []);
});

test('handlers: demo items, preview groups and tokens, large view, clear, export', async (t) => {
  const { page } = await openEngine(t);

  await t.test('ready gives five demo items, the same on a second call', async () => {
    const r = await page.evaluate(async () => {
      WEB.handle('ready');
      WEB.handle('ready');
      return { lists: LOG.items, demo: ST.demo, thumbs: ST.items.map((x) => [x.thumb.width, x.thumb.height]) };
    });
    assert.equal(r.lists.length, 2);
    const [a, b] = r.lists;
    assert.deepEqual(a.map((x) => [x.id, x.name, x.kind]), [
      ['d0', 'Hochzeit_01.arw', 'photo'], ['d1', 'Club_02.arw', 'photo'], ['d2', 'Gala_03.arw', 'photo'],
      ['d3', 'Strand_04.arw', 'photo'], ['d4', 'Club_05.arw', 'photo'],
    ]);
    assert.ok(a.every((x) => x.before.startsWith('data:image/jpeg') && Number.isInteger(x.kelvin)));
    assert.deepEqual(a, b);
    assert.equal(r.demo, true);
    assert.deepEqual(r.thumbs, Array(5).fill([480, 270]));
  });

  await t.test('13 items give onAfter with 6, 6 and 1 entries; render before a table does nothing', async () => {
    const r = await page.evaluate(async () => {
      const demo = ST.items;
      LOG.after.length = 0;
      ST.lut = null;
      WEB.handle('render', { settings: neutral() });
      await new Promise((r) => setTimeout(r, 30));
      const none = LOG.after.length;
      ST.items = Array.from({ length: 13 }, (_, i) => ({ ...demo[i % 5], id: 'x' + i }));
      WEB.handle('render', { settings: neutral(), lut: lutOf(33, (r, g, b) => [r, g, b]) });
      await until(() => LOG.after.length === 3);
      await new Promise((r) => setTimeout(r, 30));
      return { none, sizes: LOG.after.map((m) => Object.keys(m)), first: LOG.after[0].x0 };
    });
    assert.equal(r.none, 0);
    assert.deepEqual(r.sizes, [['x0', 'x1', 'x2', 'x3', 'x4', 'x5'], ['x6', 'x7', 'x8', 'x9', 'x10', 'x11'], ['x12']]);
    assert.match(r.first, /^data:image\/jpeg;base64,/);
  });

  await t.test('a newer render stops the older loop before its next item', async () => {
    const r = await page.evaluate(async () => {
      const demo = ST.items;
      ST.items = Array.from({ length: 30 }, (_, i) => ({ ...demo[i % 13], id: 'y' + i }));
      LOG.after.length = 0;
      const s1 = neutral();
      WEB.handle('render', { settings: s1, lut: lutOf(33, (r, g, b) => [r, g, b]) });
      WEB.handle('render', { settings: neutral() });
      await until(() => LOG.after.length >= 6);
      await new Promise((r) => setTimeout(r, 200));
      return LOG.after.map((m) => Object.keys(m).join(','));
    });
    const group = (k) => Array.from({ length: 6 }, (_, i) => 'y' + (k * 6 + i)).join(',');
    // The first group of the old loop, then the whole new loop; the old one never goes on.
    assert.deepEqual(r, [group(0), group(0), group(1), group(2), group(3), group(4)]);
  });

  await t.test('only the later of two big requests is answered; a repeat decodes nothing', async () => {
    const r = await page.evaluate(async () => {
      WEB.handle('ready');
      LOG.big.length = 0;
      const calls = [];
      const orig = fullSource;
      window.fullSource = (x, max) => { calls.push([x.id, max]); return orig(x, max); };
      try {
        WEB.handle('big', { id: 'd0', settings: neutral() });
        WEB.handle('big', { id: 'd1', settings: neutral() });
        WEB.handle('big', { id: 'nope', settings: neutral() });
        await until(() => LOG.big.length >= 1);
        await new Promise((r) => setTimeout(r, 100));
        const first = LOG.big.map((b) => b[0]);
        WEB.handle('big', { id: 'd1', settings: neutral('fisheye') });
        await until(() => LOG.big.length === 2);
        const [a, b] = LOG.big;
        const img = await decodeUrl(b[1]);
        return { first, calls, sameBefore: a[2] === b[2], afterChanged: a[1] !== b[1], size: [img.width, img.height], cache: ST.bigCache.id };
      } finally {
        window.fullSource = orig;
      }
    });
    assert.deepEqual(r.first, ['d1']);
    assert.deepEqual(r.calls, [['d0', 1600], ['d1', 1600]]);
    assert.ok(r.sameBefore);
    assert.ok(r.afterChanged);
    assert.deepEqual(r.size, [960, 540]);
    assert.equal(r.cache, 'd1');
  });

  await t.test('a big request whose batch is replaced during its decode answers nothing and caches nothing', async () => {
    const r = await page.evaluate(async () => {
      WEB.handle('ready');
      LOG.big.length = 0;
      ST.bigCache = null;
      const orig = fullSource;
      let release;
      const gate = new Promise((res) => { release = res; });
      window.fullSource = async (x, max) => { await gate; return orig(x, max); };
      try {
        WEB.handle('big', { id: 'd0', settings: neutral() });
        // A new batch arrives meanwhile; its first item has an id of its own batch.
        const fresh = { id: 'd0', name: 'neu.jpg', kind: 'photo', full: solid(64, 48, '#00ff00'), demo: true, thumb: solid(64, 48, '#00ff00'), st: {} };
        ST.items = [fresh];
        release();
        await new Promise((r) => setTimeout(r, 200));
        const stale = { answers: LOG.big.length, cache: ST.bigCache };
        WEB.handle('big', { id: 'd0', settings: neutral() });
        await until(() => LOG.big.length === 1);
        const img = await decodeUrl(LOG.big[0][2]);
        return { stale, size: [img.width, img.height] };
      } finally {
        window.fullSource = orig;
      }
    });
    assert.deepEqual(r.stale, { answers: 0, cache: null });
    assert.deepEqual(r.size, [64, 48]);
  });

  await t.test('an odd-sized preview repeats its own edge in the padding, never the previous picture', async () => {
    const r = await page.evaluate(async () => {
      const st = {};
      ST.items = [
        { id: 'red', thumb: solid(320, 214, '#ff0000'), st },
        { id: 'blue', thumb: solid(480, 320, '#0000ff'), st },
      ];
      LOG.after.length = 0;
      WEB.handle('render', { settings: neutral(), lut: lutOf(33, (r, g, b) => [r, g, b]) });
      await until(() => LOG.after.length === 1);
      const img = await decodeUrl(LOG.after[0].blue);
      const p = pixels(img);
      const last = (img.height - 1) * img.width * 4 + 160 * 4;
      return { size: [img.width, img.height], last: Array.from(p.slice(last, last + 3)) };
    });
    assert.deepEqual(r.size, [320, 214]);
    assert.ok(r.last[0] < 60 && r.last[2] > 190, `padding row ${r.last}`);
  });

  await t.test('clear remakes the demo for the new material, or empties a loaded batch silently', async () => {
    const r = await page.evaluate(async () => {
      WEB.handle('ready');
      LOG.items.length = 0;
      LOG.mat = 'video';
      const tok = ST.renderTok;
      WEB.handle('clear');
      const names = LOG.items[0].map((x) => [x.name, x.kind]);
      ST.demo = false;
      ST.bigCache = { id: 'd0' };
      WEB.handle('clear');
      const res = { names, tokUp: ST.renderTok > tok, answers: LOG.items.length, items: ST.items.length, cache: ST.bigCache };
      WEB.handle('clear');
      res.again = LOG.items.length;
      LOG.mat = 'photo';
      return res;
    });
    assert.deepEqual(r.names.map((n) => n[0]), ['Hochzeit_01.mov', 'Club_02.mov', 'Gala_03.mov', 'Strand_04.mov', 'Club_05.mov']);
    assert.ok(r.names.every((n) => n[1] === 'video'));
    assert.ok(r.tokUp);
    assert.equal(r.answers, 1);
    assert.equal(r.items, 0);
    assert.equal(r.cache, null);
    assert.equal(r.again, 2);
  });

  await t.test('export without a driver ends with onError and the abort toast; failures reach a toast', async () => {
    const r = await page.evaluate(async () => {
      LOG.toasts.length = 0;
      WEB.handle('export', { settings: neutral(), lut: lutOf(33, (r, g, b) => [r, g, b]), ex: {} });
      await until(() => LOG.errors.length === 1);
      WEB.handle('nosuchcommand', {});
      WEB.handle('render', {});
      return { errors: LOG.errors, toasts: LOG.toasts };
    });
    assert.equal(r.errors.length, 1);
    assert.equal(r.toasts[0][0], 'Export abgebrochen: ' + r.errors[0]);
    assert.equal(r.toasts.length, 2);
    assert.match(r.toasts[1][0], /lutSize|undefined|null/);
  });

  await t.test('fixEx and restrictExport fit the export view to what the page engine writes', async () => {
    const r = await page.evaluate(() => {
      const e = { vcodec: 'prores422hq', container: 'mov', res: 'orig', acodec: 'pcm', afmt: 'caf', abits: 24, arate: 48000, pfmt: 'tiff', pbits: 16, pspace: 'p3', quality: 90 };
      WEB.fixEx(e);
      const root = document.createElement('div');
      root.innerHTML = '<div data-seg="ex.vcodec"><button data-v="h264"></button><button data-v="hevc8"></button></div>'
        + '<div data-seg="ex.pbits"><button data-v="8"></button><button data-v="16"></button></div><div class="actions"></div>';
      WEB.restrictExport(root);
      const b = [...root.querySelectorAll('button')].map((x) => [x.dataset.v, x.disabled, x.title, x.style.opacity]);
      return { e, b, hint: root.querySelector('.actions').previousElementSibling.textContent };
    });
    assert.deepEqual(r.e, { vcodec: 'h264', container: 'mp4', res: 'orig', acodec: 'pcm', afmt: 'wav', abits: 24, arate: 48000, pfmt: 'jpg', pbits: 8, pspace: 'srgb', quality: 90 });
    assert.deepEqual(r.b, [['h264', false, '', ''], ['hevc8', true, 'Nur in der Mac-App', '0.35'], ['8', false, '', ''], ['16', true, 'Nur in der Mac-App', '0.35']]);
    assert.match(r.hint, /^Im Browser: Video als H\.264 \(MP4\)/);
  });
});
