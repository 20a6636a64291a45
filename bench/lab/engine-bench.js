'use strict';
// Engine figures in headless Chromium (WebGL2 on SwiftShader):
//   - loading a batch of 60 photos (decode, thumbnail, measurement, four workers)
//   - previews per second for those 60 items (the render command until its last onAfter)
//   - the large view's round trip (big until onBig), first request and cached repeat
//   - a 24-megapixel photo run at full size and encoded as JPEG, beside a bare upload and
//     read-back of a picture of the same size in the same page (ratio)
// Run: node bench/lab/engine-bench.js
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { serve, launch, ROOT } = require('../../lab/test/browser/harness.js');

const SUPPORT = ['colour/helpers.js', 'catalogue/cameras.js'];

const PRELUDE = `
const LOG = { mat: 'photo', items: [], after: [], big: [], toasts: [] };
const ZL = {
  material: () => LOG.mat,
  onItems: (l) => LOG.items.push(l),
  onAfter: (m) => LOG.after.push(m),
  onBig: (id, a, b) => LOG.big.push([id, performance.now()]),
  onOverlay() {}, onError() {}, dragging() {},
};
function toast(msg, stay) { LOG.toasts.push(msg); }
const until = async (fn) => { while (!fn()) await new Promise((r) => setTimeout(r, 2)); };
function settings() {
  return {
    mode: 'auto', material: 'photo', auto: { exposure: true, contrast: true, wb: true }, man: null,
    fx: { grain: 20, denoise: 0, glow: 0 },
    cam: { format: 'none', lens: 'none', fmt: fmtById('none'), lensP: lensById('none'), camP: CAMERAS[0] },
    film: null, overlay: false, lutSize: 33,
  };
}
function lut() {
  const N = 33, L = new Float32Array(N * N * N * 4);
  for (let b = 0; b < N; b++) for (let g = 0; g < N; g++) for (let r = 0; r < N; r++) {
    L.set([r / 32, g / 32, b / 32, 1], ((b * N + g) * N + r) * 4);
  }
  return L;
}
// A photo-like picture: gradients and noise, so that JPEG sizes are realistic.
function picture(w, h, seed) {
  const c = document.createElement('canvas');
  c.width = w; c.height = h;
  const x = c.getContext('2d');
  const g = x.createLinearGradient(0, 0, w, h);
  g.addColorStop(0, 'hsl(' + (seed * 37) % 360 + ',60%,40%)');
  g.addColorStop(1, 'hsl(' + (seed * 91) % 360 + ',50%,70%)');
  x.fillStyle = g; x.fillRect(0, 0, w, h);
  const n = x.createImageData(256, 256);
  for (let i = 0; i < n.data.length; i += 4) { const v = (Math.random() * 60) | 0; n.data[i] = n.data[i + 1] = n.data[i + 2] = v; n.data[i + 3] = 40; }
  const tile = document.createElement('canvas'); tile.width = tile.height = 256; tile.getContext('2d').putImageData(n, 0, 0);
  x.fillStyle = x.createPattern(tile, 'repeat'); x.fillRect(0, 0, w, h);
  return c;
}
const blobOf = (c, type, q) => new Promise((r) => c.toBlob(r, type, q));
`;

function pageHtml() {
  const engine = JSON.parse(fs.readFileSync(path.join(ROOT, 'lab', 'modules.json'), 'utf8')).engine;
  const files = [...SUPPORT, ...engine.filter((f) => !SUPPORT.includes(f))];
  if (!files.includes('engine/stats.js')) files.splice(files.indexOf('engine/gl.js'), 0, 'engine/stats.js');
  const code = files.map((f) => fs.readFileSync(path.join(ROOT, 'lab', 'src', f), 'utf8')).join('\n;\n');
  const safe = (s) => s.replace(/<\/(script)/gi, '<\\/$1');
  return `<!doctype html><meta charset="utf-8"><body><script>${safe(PRELUDE)}</script><script>${safe(code)}</script></body>`;
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-bench-'));
  fs.writeFileSync(path.join(dir, 'index.html'), pageHtml());
  const server = await serve(dir);
  const browser = await launch();
  try {
    const page = browser.context.pages()[0] || (await browser.context.newPage());
    page.setDefaultTimeout(600000);
    await page.goto(`${server.origin}/index.html`);

    const load = await page.evaluate(async () => {
      const files = [];
      for (let i = 0; i < 60; i++) {
        const blob = await blobOf(picture(3000, 2000, i), 'image/jpeg', 0.9);
        files.push(new File([blob], `IMG_${i}.jpg`, { type: 'image/jpeg' }));
      }
      const t0 = performance.now();
      await loadFiles(files);
      return { ms: performance.now() - t0, n: ST.items.length };
    });
    console.log(`load 60 photos (3000x2000 JPEG): ${load.ms.toFixed(0)} ms, ${(load.n / (load.ms / 1000)).toFixed(1)} photos/s`);

    const prev = await page.evaluate(async () => {
      const runs = [];
      for (let k = 0; k < 3; k++) {
        LOG.after.length = 0;
        const t0 = performance.now();
        WEB.handle('render', { settings: settings(), lut: lut() });
        await until(() => LOG.after.reduce((s, m) => s + Object.keys(m).length, 0) === ST.items.length);
        runs.push(performance.now() - t0);
      }
      return runs;
    });
    const best = Math.min(...prev);
    console.log(`previews, 60 items at 320 px: best of 3 ${best.toFixed(0)} ms, ${(60 / (best / 1000)).toFixed(1)} previews/s`);

    const big = await page.evaluate(async () => {
      const out = {};
      const blob = await blobOf(picture(6000, 4000, 7), 'image/jpeg', 0.9);
      ST.items = [{ id: 'b0', name: 'big.jpg', kind: 'photo', file: new File([blob], 'big.jpg'), thumb: picture(480, 320, 7), st: ST.items[0].st }];
      ST.bigCache = null;
      for (const key of ['first', 'cached']) {
        LOG.big.length = 0;
        const t0 = performance.now();
        WEB.handle('big', { id: 'b0', settings: settings() });
        await until(() => LOG.big.length === 1);
        out[key] = LOG.big[0][1] - t0;
      }
      return out;
    });
    console.log(`large view round trip (24 MP JPEG source): first ${big.first.toFixed(0)} ms, cached ${big.cached.toFixed(0)} ms`);

    const full = await page.evaluate(async () => {
      const W = 6000, H = 4000;
      const src = picture(W, H, 3);
      const st = { expGain: 1, wb: [1, 1, 1], conF: 1 };
      const set = settings();
      // Warm-up at a small size, so that shader compilation is not counted.
      run(picture(64, 48, 1), 64, 48, st, set, 0);
      const t0 = performance.now();
      const r = run(src, W, H, st, set, 0);
      // One read-back pixel waits for the GPU, so the phases can be told apart.
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
      const tGpu = performance.now() - t0;
      const c = compose(r.w, r.h);
      c.getContext('2d').getImageData(0, 0, 1, 1);
      const tCompose = performance.now() - t0 - tGpu;
      const blob = await blobOf(c, 'image/jpeg', 0.9);
      const tRun = performance.now() - t0;
      // Reference: upload the same picture to a texture and read it back, nothing else.
      const t1 = performance.now();
      const tex = gl.createTexture();
      gl.activeTexture(gl.TEXTURE3);
      gl.bindTexture(gl.TEXTURE_2D, tex);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, src);
      const fb = gl.createFramebuffer();
      gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);
      const px = new Uint8Array(W * H * 4);
      gl.readPixels(0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, px);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      gl.deleteFramebuffer(fb);
      gl.deleteTexture(tex);
      const tRef = performance.now() - t1;
      return { tRun, tGpu, tCompose, tRef, size: [r.w, r.h], bytes: blob.size };
    });
    console.log(`24 MP full size: run + compose + JPEG ${full.tRun.toFixed(0)} ms (${full.size.join('x')}, ${(full.bytes / 1e6).toFixed(1)} MB); ` +
      `bare upload + read-back ${full.tRef.toFixed(0)} ms; ratio ${(full.tRun / full.tRef).toFixed(2)}`);
    console.log(`  phases: both passes ${full.tGpu.toFixed(0)} ms, compose ${full.tCompose.toFixed(0)} ms, JPEG ${(full.tRun - full.tGpu - full.tCompose).toFixed(0)} ms`);
  } finally {
    await browser.close();
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
