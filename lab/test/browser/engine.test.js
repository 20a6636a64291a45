// The engine in headless Chromium (WebGL2 on SwiftShader): the grading pipeline, its guards
// against short drawing buffers and lost contexts, and the command handlers. Every export of
// the engine's modules is on the page's window, so the tests reach ST, run and HANDLERS
// directly; ZL and toast are recorders.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openEngine } from './engine-page.js';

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

  await t.test('a source the context refuses as a texture is uploaded through a canvas, never leaving the last picture', async () => {
    const r = await page.evaluate(async () => {
      setLUT(lutOf(33, (r, g, b) => [r, g, b]), 33);
      const at = () => Array.from(pixels(glc).slice(0, 3));
      run(solid(40, 30, '#ff0000'), 40, 30, {}, neutral(), 320);
      const before = at();
      // As WebKitGTK does with a bitmap made on a worker: the upload is refused, the texture
      // keeps what it held.
      const blue = await createImageBitmap(solid(40, 30, '#0000ff'));
      const tex = gl.texImage2D;
      const err = gl.getError;
      let refused = 0;
      gl.texImage2D = function (...a) {
        if (a[a.length - 1] === blue) { refused++; this.__err = this.INVALID_VALUE; return; }
        return tex.apply(this, a);
      };
      gl.getError = function () { const e = this.__err || err.call(this); this.__err = 0; return e; };
      try {
        run(blue, 40, 30, {}, neutral(), 320);
      } finally {
        gl.texImage2D = tex;
        gl.getError = err;
      }
      return { before, after: at(), refused };
    });
    assert.deepEqual(r.before, [255, 0, 0]);
    assert.equal(r.refused, 1);
    assert.deepEqual(r.after, [0, 0, 255]);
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

// The large view's decodes pass through a seam a test can wrap (window.fullSourceSpy).
const FULL_SOURCE_SEAM = {
  'media/loader.js': { fullSource: "(...a) => (window.fullSourceSpy || __standIns['media/loader.js'].real.fullSource)(...a)" },
};

test('handlers: demo items, preview groups and tokens, large view, clear, export', async (t) => {
  const { page } = await openEngine(t, '', [], FULL_SOURCE_SEAM);

  await t.test('ready gives five demo items, the same on a second call', async () => {
    const r = await page.evaluate(async () => {
      WEB.handle('ready');
      await until(() => LOG.items.length === 1);
      WEB.handle('ready');
      await until(() => LOG.items.length === 2);
      return { lists: LOG.items, demo: ST.demo, thumbs: ST.items.map((x) => [x.thumb.width, x.thumb.height]) };
    });
    assert.equal(r.lists.length, 2);
    const [a, b] = r.lists;
    assert.deepEqual(a.map((x) => [x.id, x.name, x.kind]), [
      ['d0', 'Hochzeit_01.arw', 'photo'], ['d1', 'Club_02.arw', 'photo'], ['d2', 'Gala_03.arw', 'photo'],
      ['d3', 'Strand_04.arw', 'photo'], ['d4', 'Club_05.arw', 'photo'],
    ]);
    assert.ok(a.every((x) => x.before.startsWith('blob:') && Number.isInteger(x.kelvin)));
    // The same items; each before picture an object URL of its own.
    const strip = (l) => l.map(({ before, ...x }) => x);
    assert.deepEqual(strip(a), strip(b));
    assert.ok(a.every((x, i) => x.before !== b[i].before));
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
    assert.match(r.first, /^blob:/);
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

  await t.test('a big request waits for the running preview loop, a newer loop included; only the later of two waiting ones is answered', async () => {
    const cases = [
      { name: 'one loop', again: false, groups: 3 },
      { name: 'a newer render while the big request waits', again: true, groups: 4 },
    ];
    for (const c of cases) {
      const r = await page.evaluate(async (again) => {
        WEB.handle('ready');
        const demo = ST.items;
        ST.items = Array.from({ length: 18 }, (_, i) => ({ ...demo[i % 5], id: 'z' + i }));
        LOG.after.length = 0;
        LOG.big.length = 0;
        const groupsAtBig = [];
        const onBig = ZL.onBig;
        ZL.onBig = (...a) => {
          groupsAtBig.push(LOG.after.length);
          onBig(...a);
        };
        try {
          WEB.handle('render', { settings: neutral(), lut: lutOf(33, (r, g, b) => [r, g, b]) });
          WEB.handle('big', { id: 'z1', settings: neutral() });
          WEB.handle('big', { id: 'z2', settings: neutral() });
          if (again) {
            await until(() => LOG.after.length === 1);
            WEB.handle('render', { settings: neutral() });
          }
          await until(() => LOG.big.length >= 1);
          await new Promise((res) => setTimeout(res, 100));
          return { groupsAtBig, big: LOG.big.map((b) => b[0]), idle: ST.previewing === null, last: Object.keys(LOG.after.at(-1)) };
        } finally {
          ZL.onBig = onBig;
        }
      }, c.again);
      assert.deepEqual(r, { groupsAtBig: [c.groups], big: ['z2'], idle: true, last: ['z12', 'z13', 'z14', 'z15', 'z16', 'z17'] }, c.name);
    }
  });

  await t.test('only the later of two big requests is answered; a repeat decodes nothing', async () => {
    const r = await page.evaluate(async () => {
      WEB.handle('ready');
      LOG.big.length = 0;
      const calls = [];
      const orig = __standIns['media/loader.js'].real.fullSource;
      window.fullSourceSpy = (x, max) => { calls.push([x.id, max]); return orig(x, max); };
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
        const pics = await Promise.all([a[2], b[2]].map(async (u) => pixels(await decodeUrl(u))));
        return { first, calls, sameBefore: pics[0].every((v, i) => v === pics[1][i]), ownUrls: a[2] !== b[2], afterChanged: a[1] !== b[1], size: [img.width, img.height], cache: ST.bigCache.id };
      } finally {
        window.fullSourceSpy = null;
      }
    });
    assert.deepEqual(r.first, ['d1']);
    assert.deepEqual(r.calls, [['d0', 1600], ['d1', 1600]]);
    // The same before picture (one encoding, kept), each answer with an object URL of its own.
    assert.ok(r.sameBefore);
    assert.ok(r.ownUrls);
    assert.ok(r.afterChanged);
    assert.deepEqual(r.size, [960, 540]);
    assert.equal(r.cache, 'd1');
  });

  await t.test('a big request whose batch is replaced during its decode answers nothing and caches nothing', async () => {
    const r = await page.evaluate(async () => {
      WEB.handle('ready');
      LOG.big.length = 0;
      ST.bigCache = null;
      const orig = __standIns['media/loader.js'].real.fullSource;
      let release;
      const gate = new Promise((res) => { release = res; });
      window.fullSourceSpy = async (x, max) => { await gate; return orig(x, max); };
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
        window.fullSourceSpy = null;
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
      // The handlers themselves, whose promises say when the demo pictures have been reported.
      await HANDLERS.ready();
      LOG.items.length = 0;
      LOG.mat = 'video';
      const tok = ST.renderTok;
      await HANDLERS.clear();
      const names = LOG.items[0].map((x) => [x.name, x.kind]);
      ST.demo = false;
      ST.bigCache = { id: 'd0' };
      await HANDLERS.clear();
      const res = { names, tokUp: ST.renderTok > tok, answers: LOG.items.length, items: ST.items.length, cache: ST.bigCache };
      await HANDLERS.clear();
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

// Both passes' uniforms, worked out by hand for settings where every term shows.
const UNIFORM_CASES = [
  {
    name: 'automatic mode: batch gains and contrast, full denoise, plain format and lens',
    size: [480, 270], outMax: 320,
    st: { expGain: 1.2, wb: [1.1, 1, 0.9], conF: 1.3 },
    set: { auto: { exposure: true, contrast: true, wb: true }, fx: { grain: 50, denoise: 100, glow: 40 } },
    want: {
      gain: [1.32, 1.2, 1.08], con: 1.3, dn: 0.85, px: [1 / 480, 1 / 270],
      asp: 16 / 9, k: 0, zoom: 1, lodC: Math.log2(270 / 220), lodG: Math.log2(3), clar: 0, glow: 0.22,
      soft: 0, edge: 0, vig: 0, grain: 0.055, hal: 0, gcell: 1, c0: [0, 0], cs: [1, 1],
    },
  },
  {
    // 16 mm (1.37) crops 2400 x 1600 to 2192 x 1600; the large view makes that 1600 x 1168.
    name: 'manual mode: warm temperature, tint, exposure, ISO 800, film, 16 mm with the fisheye',
    size: [2400, 1600], outMax: 1600,
    st: { expGain: 2, wb: [2, 2, 2], conF: 2 },
    set: {
      mode: 'manual', man: { exposure: 1, temp: 2000, tint: 100, iso: 800, clarity: 50, structure: -20, dehaze: 40 },
      film: { iso: 400, hal: 0.5 }, fx: { grain: 30, denoise: 0, glow: 0 }, format: '16mm', lens: 'fisheye',
    },
    want: {
      gain: [1.55, 1.8, 2.45], con: 1, dn: 0, px: [4 / 3 / 2400, 4 / 3 / 1600],
      asp: 1600 / 1168, k: 0.42, zoom: 1.105, lodC: Math.log2(1600 / 220), lodG: Math.log2(1600 / 90),
      clar: 0.45, glow: 0, soft: 0.16, edge: 0.1, vig: 0.67,
      grain: (0.033 + (3 / 7) * 0.05) * 1.45 * 0.94, hal: 0.335, gcell: (1168 / 1100) * 1.7,
      c0: [(1 - 1.37 / 1.5) / 2, 0], cs: [1.37 / 1.5, 1],
    },
  },
  {
    name: 'manual mode: small source at full size, negative clarity, ISO below 100, a normalised barrel lens',
    size: [200, 150], outMax: 0,
    st: { expGain: 3, wb: [1, 1, 1], conF: 3 },
    set: {
      mode: 'manual', man: { exposure: -1, temp: 5600, tint: 0, iso: 50, clarity: -100, structure: 0, dehaze: 0 },
      fx: { grain: 0, denoise: 40, glow: 100 }, lens: 'uwide',
    },
    want: {
      gain: [0.5, 0.5, 0.5], con: 1, dn: 0.34, px: [1 / 200, 1 / 150],
      asp: 4 / 3, k: 0.12, zoom: 1 + (0.12 * (16 / 9 + 1)) / 4, lodC: 0, lodG: Math.log2(150 / 90),
      clar: -0.9, glow: 0.55, soft: 0, edge: 0.08, vig: 0.22, grain: 0, hal: 0, gcell: 1, c0: [0, 0], cs: [1, 1],
    },
  },
  {
    name: 'pincushion lens, not normalised; automatic exposure alone',
    size: [90, 60], outMax: 320,
    st: { expGain: 0.8, wb: [1.5, 1, 0.5], conF: 1.4 },
    set: { auto: { exposure: true, contrast: false, wb: false }, fx: { grain: 100, denoise: 0, glow: 0 }, lens: 'tele' },
    want: {
      gain: [0.8, 0.8, 0.8], con: 1, dn: 0, px: [1 / 90, 1 / 60],
      asp: 1.5, k: -0.01, zoom: 1.08, lodC: 0, lodG: 0, clar: 0, glow: 0, soft: 0, edge: 0.22, vig: 0.08,
      grain: 0.11, hal: 0, gcell: 1, c0: [0, 0], cs: [1, 1],
    },
  },
];

// The grade and final pass of one pixel of a flat picture, written out from the formulas.
const lin = (x) => (x < 0.04045 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4);
const srgb = (l) => {
  const x = Math.min(1, Math.max(0, l));
  return x < 0.0031308 ? 12.92 * x : 1.055 * x ** (1 / 2.4) - 0.055;
};
const smoothstep = (a, b, x) => {
  const t = Math.min(1, Math.max(0, (x - a) / (b - a)));
  return t * t * (3 - 2 * t);
};
function flatPixel(rgb, { gain = [1, 1, 1], con = 1, lutK = 1, glow = 0, hal = 0, vig = 0, r = 0 }) {
  let c = rgb.map((v, i) => Math.min(1, Math.max(0, 0.5 + (srgb(lin(v / 255) * gain[i]) - 0.5) * con)));
  c = c.map((v) => Math.min(1, v * lutK));
  // A flat picture equals its own blurs, so clarity and softness change nothing.
  const br = c.map((v, i) => Math.max(v - 0.5, 0) * 2 * [1, 0.93, 0.86][i]);
  const h = Math.max(0.3 * c[0] + 0.5 * c[1] + 0.2 * c[2] - 0.62, 0);
  c = c.map((v, i) => v + h * [1, 0.28, 0.12][i] * hal * 2.2);
  c = c.map((v, i) => 1 - (1 - Math.min(1, Math.max(0, v))) * (1 - br[i] * glow));
  c = c.map((v) => v * (1 - vig * smoothstep(0.45, 1.15, r)));
  return c.map((v) => Math.min(1, Math.max(0, v)) * 255);
}

const FLAT_CASES = [
  { name: 'exposure gain in linear light', rgb: [100, 150, 200], st: { expGain: 1.5 }, auto: { exposure: true }, want: { gain: [1.5, 1.5, 1.5] } },
  { name: 'white balance on top of exposure', rgb: [100, 150, 200], st: { expGain: 1.1, wb: [1.2, 1, 0.7] }, auto: { exposure: true, wb: true }, want: { gain: [1.32, 1.1, 0.77] } },
  { name: 'contrast about middle grey, clamped', rgb: [60, 128, 220], st: { conF: 1.6 }, auto: { contrast: true }, want: { con: 1.6 } },
  // A table ten times steeper near black makes the straight parts of both curves visible.
  { name: 'the straight parts of both sRGB curves', rgb: [5, 2, 250], st: { expGain: 2 }, auto: { exposure: true }, lutK: 10, want: { gain: [2, 2, 2], lutK: 10 } },
  { name: 'glow and halation on a bright colour', rgb: [230, 200, 150], fx: { glow: 100 }, film: { iso: 100, hal: 1 }, want: { glow: 0.55, hal: 0.35 } },
  { name: 'halation alone, strong', rgb: [255, 170, 255], film: { iso: 100, hal: 5 }, want: { hal: 1.75 } },
  { name: 'no glow below middle grey', rgb: [110, 90, 60], fx: { glow: 100 }, want: { glow: 0.55 } },
];

test('pipeline formulas: every uniform, flat colours through both passes, denoise, grain cells, size cap', async (t) => {
  const { page, errors } = await openEngine(t);
  await page.evaluate(() => setLUT(lutOf(33, (r, g, b) => [r, g, b]), 33));

  for (const c of UNIFORM_CASES) {
    await t.test(`uniforms: ${c.name}`, async () => {
      const got = await page.evaluate((c) => {
        const [w, h] = c.size;
        const set = settingsOf(c.set);
        const out = run(testPicture(w, h), w, h, c.st, set, c.outMax);
        const seed = SEED % 997;
        // A program that skips a stage has no uniform for it: then the value the run computed.
        const computed = { g: 1, ...finalValues(w, h, set, c.outMax).v, ...gradeValues(c.st, set, w, h) };
        const read = (pr, names) => Object.fromEntries(names.map((n) => {
          const v = pr.u(n) ? gl.getUniform(pr.pr, pr.u(n)) : computed[n];
          return [n, typeof v === 'number' ? v : Array.from(v)];
        }));
        return {
          out,
          seed,
          ...read(P.ran.grade, ['src', 'lut', 'N', 'gain', 'con', 'dn', 'px']),
          ...read(P.ran.fin, ['g', 'c0', 'cs', 'asp', 'k', 'zoom', 'lodC', 'lodG', 'clar', 'glow', 'soft', 'edge', 'vig', 'grain', 'gcell', 'seed', 'hal']),
        };
      }, c);
      const want = { src: 0, lut: 2, N: 33, g: 1, seed: got.seed, ...c.want };
      for (const [k, v] of Object.entries(want)) {
        const a = [got[k]].flat();
        const b = [v].flat();
        assert.equal(a.length, b.length, k);
        a.forEach((x, i) => assert.ok(Math.abs(x - b[i]) <= 1e-5 * Math.max(1, Math.abs(b[i])), `${k}: ${a} instead of ${b}`));
      }
      assert.ok(Math.abs(got.asp - got.out.w / got.out.h) < 1e-6);
    });
  }

  await t.test('flat colours: linear-light gains, contrast, glow and halation match the formulas within 2/255', async () => {
    for (const c of FLAT_CASES) {
      const px = await page.evaluate((c) => {
        const set = settingsOf({ auto: { exposure: false, contrast: false, wb: false, ...(c.auto || {}) }, fx: { grain: 0, denoise: 0, glow: 0, ...(c.fx || {}) }, film: c.film });
        const st = { expGain: 1, wb: [1, 1, 1], conF: 1, ...c.st };
        if (c.lutK) setLUT(lutOf(33, (...rgb) => rgb.map((v) => Math.min(1, v * c.lutK))), 33);
        run(solid(64, 48, `rgb(${c.rgb})`), 64, 48, st, set, 320);
        setLUT(lutOf(33, (r, g, b) => [r, g, b]), 33);
        const p = pixels(glc);
        const at = (24 * 64 + 32) * 4;
        return Array.from(p.slice(at, at + 3));
      }, c);
      const want = flatPixel(c.rgb, c.want);
      px.forEach((v, i) => assert.ok(Math.abs(v - want[i]) <= 2, `${c.name}: ${px} instead of ${want.map(Math.round)}`));
    }
  });

  await t.test('vignette: the corner pixel darkens by vig·smoothstep(.45, 1.15, r)', async () => {
    const r = await page.evaluate(() => {
      run(solid(200, 200, 'rgb(200,200,200)'), 200, 200, {}, settingsOf({ lens: 'plastic' }), 320);
      const p = pixels(glc);
      return { corner: Array.from(p.slice(0, 3)), centre: Array.from(p.slice((100 * 200 + 100) * 4, (100 * 200 + 100) * 4 + 3)), vig: ST.lastGeo.vig };
    });
    const rad = Math.hypot(2 * (0.5 / 200) - 1, 2 * (0.5 / 200) - 1) / 1.4142;
    const want = flatPixel([200, 200, 200], { vig: r.vig, r: rad });
    assert.equal(r.vig, 0.55);
    r.corner.forEach((v, i) => assert.ok(Math.abs(v - want[i]) <= 2, `corner ${r.corner} instead of ${want}`));
    assert.ok(r.centre.every((v) => Math.abs(v - 200) <= 2), `centre ${r.centre}`);
  });

  await t.test('denoise: the 24-tap edge-preserving filter as written; flat areas and hard edges stay', async () => {
    const r = await page.evaluate(() => {
      // Left two thirds grey with +-20 noise, then bright: an edge down the picture.
      const w = 96, h = 64, cut = 64;
      const v = new Float64Array(w * h);
      let s = 7;
      const rnd = () => { s = (s * 16807) % 2147483647; return s / 2147483647; };
      for (let j = 0; j < h; j++) for (let i = 0; i < w; i++) v[j * w + i] = i < cut ? 100 + Math.round((rnd() - 0.5) * 40) : 235;
      const c = document.createElement('canvas');
      c.width = w; c.height = h;
      const x = c.getContext('2d', { willReadFrequently: true });
      const img = x.createImageData(w, h);
      v.forEach((g, k) => img.data.set([g, g, g, 255], k * 4));
      x.putImageData(img, 0, 0);
      // The filter on grey pixels: the RGB distance is sqrt(3) times the grey difference.
      const ref = (i, j, dn) => {
        const c0 = v[j * w + i] / 255;
        let acc = c0, wt = 1;
        for (let a = -2; a <= 2; a++) for (let b = -2; b <= 2; b++) {
          if (!a && !b) continue;
          const t = v[(j + b) * w + i + a] / 255;
          const k = Math.exp(-(3 * (t - c0) ** 2) / (0.004 + 0.03 * dn));
          acc += k * t;
          wt += k;
        }
        return (c0 + (acc / wt - c0) * dn) * 255;
      };
      const out = (denoise) => {
        run(c, w, h, {}, settingsOf({ fx: { grain: 0, denoise, glow: 0 } }), 320);
        return pixels(glc);
      };
      const res = {};
      for (const denoise of [0, 40, 100]) {
        const p = out(denoise);
        let worst = 0, sq = 0, n = 0;
        for (let j = 2; j < h - 2; j++) for (let i = 2; i < w - 2; i++) {
          const got = p[(j * w + i) * 4 + 1];
          worst = Math.max(worst, Math.abs(got - ref(i, j, (denoise / 100) * 0.85)));
          if (i < cut - 2) { sq += (got - 100) ** 2; n++; }
        }
        res[denoise] = { worst, spread: Math.sqrt(sq / n), edge: [p[(32 * w + cut - 1) * 4 + 1], p[(32 * w + cut) * 4 + 1]] };
      }
      const flat = solid(w, h, 'rgb(90,140,200)');
      run(flat, w, h, {}, settingsOf({ fx: { grain: 0, denoise: 100, glow: 0 } }), 320);
      const fp = pixels(glc);
      const fs = pixels(flat);
      res.flatWorst = 0;
      for (let i = 0; i < fp.length; i++) res.flatWorst = Math.max(res.flatWorst, Math.abs(fp[i] - fs[i]));
      return res;
    });
    for (const d of [0, 40, 100]) assert.ok(r[d].worst <= 2, `denoise ${d}: ${r[d].worst} levels from the filter`);
    assert.ok(r[100].spread < r[0].spread * 0.6, `noise ${r[0].spread} -> ${r[100].spread}`);
    assert.ok(r[100].edge[0] < 130 && r[100].edge[1] > 225, `edge ${r[100].edge}`);
    assert.ok(r.flatWorst <= 2, `flat picture changed by ${r.flatWorst}`);
  });

  await t.test('grain: one value per 2 x 2 cell at a 2200-pixel short side, the same on all three channels', async () => {
    const r = await page.evaluate(() => {
      const n = 2200;
      run(solid(n, n, 'rgb(128,128,128)'), n, n, {}, settingsOf({ fx: { grain: 100, denoise: 0, glow: 0 } }), 0);
      const p = pixels(glc);
      let cellsOk = true, grey = true, lo = 255, hi = 0;
      for (let j = 0; j < n; j += 2) for (let i = 0; i < n; i += 2) {
        const v = p[(j * n + i) * 4];
        for (const [a, b] of [[0, 0], [1, 0], [0, 1], [1, 1]]) {
          const q = ((j + b) * n + i + a) * 4;
          if (p[q] !== v) cellsOk = false;
          if (p[q + 1] !== p[q] || p[q + 2] !== p[q]) grey = false;
        }
        lo = Math.min(lo, v); hi = Math.max(hi, v);
      }
      return { gcell: gl.getUniform(P.ran.fin.pr, P.ran.fin.u('gcell')), cellsOk, grey, lo, hi };
    });
    assert.equal(r.gcell, 2);
    assert.ok(r.cellsOk);
    assert.ok(r.grey);
    // Amplitude .11·(1 − .6·lum) around 128: about ±10 levels.
    assert.ok(r.hi - r.lo >= 12 && r.hi - r.lo <= 24, `grain range ${r.lo}..${r.hi}`);
  });

  await t.test('a source above MAXTEX is graded scaled down to MAXTEX on its long side', async () => {
    const r = await page.evaluate(() => {
      const out = run(solid(64, 32, '#808080'), 2 * MAXTEX, MAXTEX + 1, {}, settingsOf({}), 320);
      return { out, gw: P.gw, gh: P.gh, max: MAXTEX };
    });
    const gh = Math.floor((r.max + 1) / 2 + 0.5);
    assert.deepEqual([r.gw, r.gh], [r.max, gh]);
    assert.deepEqual(r.out, { w: 320, h: Math.floor((gh * 320) / r.max + 0.5) });
  });

  await t.test('setLUT refuses a table that does not fit its edge', async () => {
    const msgs = await page.evaluate(() => {
      const tries = [
        () => setLUT(new Float32Array(33 * 33 * 33 * 4 - 4), 33),
        () => setLUT(lutOf(33, (r, g, b) => [r, g, b]), undefined),
        () => setLUT(Array.from(lutOf(2, (r, g, b) => [r, g, b])), 2),
        () => setLUT(lutOf(2, (r, g, b) => [r, g, b]), 1.5),
      ];
      const out = tries.map((f) => { try { f(); return null; } catch (e) { return e.message; } });
      setLUT(lutOf(33, (r, g, b) => [r, g, b]), 33);
      out.push(PREVIEW_TABLE.N);
      return out;
    });
    assert.deepEqual(msgs, ['Farbtabelle ungültig', 'Farbtabelle ungültig', 'Farbtabelle ungültig', 'Farbtabelle ungültig', 33]);
  });

  assert.deepEqual(errors, []);
});

test('handlers: an export grades with its own table; handle reports any failure; overlay flag', async (t) => {
  const { page } = await openEngine(t);

  await t.test('an export step between two pictures of the interface changes neither their table nor its own', async () => {
    const r = await page.evaluate(async () => {
      WEB.handle('ready');
      const id = lutOf(33, (r, g, b) => [r, g, b]);
      WEB.handle('render', { settings: neutral(), lut: id });
      // An export under way grades a step with its inverted table meanwhile.
      const look = beginExportLook(lutOf(33, (r, g, b) => [1 - r, 1 - g, 1 - b]), 33, false);
      const x = ST.items[3];
      const one = () => {
        const s = exportShot(look, x.full, 960, 540, x.st, neutral(), 320, false);
        return pixels(outC).slice(0, s.w * 4);
      };
      const exported = one();
      LOG.big.length = 0;
      WEB.handle('big', { id: 'd3', settings: neutral() });
      await until(() => LOG.big.length === 1);
      const again = one();
      endExportLook();
      const [, after, before] = LOG.big[0];
      const a = pixels(await decodeUrl(after));
      const b = pixels(await decodeUrl(before));
      let worst = 0;
      for (let i = 0; i < a.length; i += 4) worst = Math.max(worst, Math.abs(a[i] - b[i]), Math.abs(a[i + 1] - b[i + 1]));
      // The export's row against the same row of the picture inverted (both at 320 px).
      const small = pixels(scaled(x.full, 320)).slice(0, 320 * 4);
      let inv = 0;
      for (let i = 0; i < small.length; i += 4) inv = Math.max(inv, Math.abs(255 - small[i] - exported[i]));
      return { worst, inv, again: again.every((v, i) => v === exported[i]), lutKept: ST.lut === id, urls: [after, before].every((u) => u.startsWith('blob:')) };
    });
    assert.ok(r.lutKept);
    assert.ok(r.urls);
    assert.ok(r.again, 'the export step after the large view draws what the one before it drew');
    // JPEG twice over: a few levels; an inverted picture would differ by far more.
    assert.ok(r.worst <= 24, `after differs from before by ${r.worst}`);
    assert.ok(r.inv <= 40, `the export step's picture is not the inverted one (${r.inv})`);
  });

  await t.test('render keeps an earlier table when it carries none and stores the overlay switch as a boolean', async () => {
    const r = await page.evaluate(() => {
      const before = ST.lut;
      ST.items = [];
      WEB.handle('render', { settings: { ...neutral(), overlay: 1 } });
      const on = ST.overlayOn;
      const set = ST.set;
      WEB.handle('render', { settings: { ...neutral(), overlay: undefined } });
      return { same: ST.lut === before && before !== null, on, off: ST.overlayOn, setStored: set.overlay === 1 };
    });
    assert.deepEqual(r, { same: true, on: true, off: false, setStored: true });
  });

  await t.test('handle: an empty record for a missing payload, no wait, and every failure as a toast', async () => {
    const r = await page.evaluate(async () => {
      LOG.toasts.length = 0;
      const seen = [];
      const logged = [];
      const err = console.error;
      console.error = (e) => logged.push(e);
      try {
        HANDLERS.tThrow = (d) => { seen.push(d); throw 'kaputt'; };
        HANDLERS.tReject = async () => { await sleep(0); throw new Error('später kaputt'); };
        const ret = [WEB.handle('tThrow'), WEB.handle('tThrow', null), WEB.handle('tReject', { a: 1 }), WEB.handle('toString')].map((v) => typeof v);
        const sync = LOG.toasts.map((x) => x[0]);
        await new Promise((res) => setTimeout(res, 30));
        return { ret, seen, sync, toasts: LOG.toasts, logged: logged.length };
      } finally {
        delete HANDLERS.tThrow;
        delete HANDLERS.tReject;
        console.error = err;
      }
    });
    assert.deepEqual(r.ret, Array(4).fill('undefined'));
    assert.deepEqual(r.seen, [{}, {}]);
    assert.deepEqual(r.sync, ['kaputt', 'kaputt']);
    assert.deepEqual(r.toasts, [['kaputt', false], ['kaputt', false], ['später kaputt', false]]);
    assert.equal(r.logged, 3);
  });
});

test('without WebGL2: ready shows the lasting notice and makes no demo; rendering fails with a message', async (t) => {
  const { page, errors } = await openEngine(t, '?nogl');
  const r = await page.evaluate(async () => {
    WEB.handle('ready');
    const ready = { toasts: LOG.toasts.slice(), items: LOG.items.length, demo: ST.demo, gl, max: MAXTEX };
    LOG.toasts.length = 0;
    ST.items = [{ id: 'f0', thumb: solid(48, 32, '#808080'), st: {} }];
    WEB.handle('render', { settings: neutral(), lut: lutOf(33, (r, g, b) => [r, g, b]) });
    await new Promise((res) => setTimeout(res, 30));
    return { ready, toasts: LOG.toasts, after: LOG.after.length };
  });
  assert.deepEqual(r.ready, {
    toasts: [['Dieser Browser unterstützt kein WebGL2 – bitte aktuelles Chrome, Safari, Edge oder Firefox nutzen.', true]],
    items: 0, demo: false, gl: null, max: 4096,
  });
  assert.deepEqual(r.toasts, [['WebGL2 ist nicht verfügbar', false]]);
  assert.equal(r.after, 0);
  assert.deepEqual(errors.filter((e) => !e.includes('WebGL2 ist nicht verfügbar')), []);
});
