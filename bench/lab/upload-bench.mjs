// What a decoded video frame costs to reach the pipeline, in both web views (the program's
// WebKitGTK and headless Chromium), at 1080p and 4K, per frame (min / median / max of 10):
//   frame upload   the platform's own upload of the VideoFrame into a texture (the old way,
//                  which WebKitGTK can leave empty under memory pressure)
//   bytes          copyTo into a kept buffer, three plane uploads and the source pass that
//                  turns them into RGB (frame-planes.js), also turned 90°
//   drawn          the way of frames without a layout: drawn on a canvas in memory, read back,
//                  uploaded as RGBA and passed through the source pass
// Each step ends with a one-pixel read of the source texture, so the GPU's work is counted.
// Frames are I420, made from bytes in the page (a decoder's frames take the same ways).
// Run after the native build: node bench/lab/upload-bench.mjs
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { both } from './webviews.mjs';
import { scriptSafe as safe } from '../../lab/build.mjs';
import { exposeOnWindow, bundleCode } from '../../lab/test/bundle.js';
import { ENGINE_FILES } from '../../lab/test/browser/engine-page.js';

const PAGE = () => {
  const REPS = 10;
  const stats = (a) => {
    const s = [...a].sort((x, y) => x - y);
    return [s[0], s[Math.floor(s.length / 2)], s[s.length - 1]];
  };
  const frameOf = (w, h, k) => {
    const data = new Uint8Array((w * h * 3) / 2);
    for (let i = 0; i < w * h; i++) data[i] = (i + k * 7) & 255;
    data.fill(100, w * h);
    return new VideoFrame(data, { format: 'I420', codedWidth: w, codedHeight: h, timestamp: k, colorSpace: { matrix: 'bt709', fullRange: false } });
  };
  const done = () => {
    const px = new Uint8Array(4);
    const fb = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, P.src.tex, 0);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.deleteFramebuffer(fb);
  };
  const ways = {
    'frame upload': async (f) => {
      P.src.upload(f, f.displayWidth, f.displayHeight);
    },
    bytes: (reader) => async (f) => (await reader.read(f)).upload(),
    drawn: (reader) => async (f) => {
      Object.defineProperty(f, 'format', { value: null });
      (await reader.read(f)).upload();
    },
  };
  return (async () => {
    initGL();
    const out = {};
    for (const [w, h] of [[1920, 1080], [3840, 2160]]) {
      for (const [name, deg] of [['frame upload', 0], ['bytes', 0], ['bytes', 90], ['drawn', 0]]) {
        const way = name === 'frame upload' ? ways[name] : ways[name](frameReader(deg));
        const ms = [];
        for (let k = 0; k < REPS + 2; k++) {
          const f = frameOf(w, h, k);
          const t0 = performance.now();
          await way(f);
          done();
          if (k >= 2) ms.push(performance.now() - t0);
          f.close();
        }
        out[`${h}p ${name}${deg ? ` turned ${deg}°` : ''}`] = stats(ms);
      }
    }
    return out;
  })().then(
    (r) => fetch('/results', { method: 'POST', body: JSON.stringify(r) }),
    (e) => fetch('/results', { method: 'POST', body: JSON.stringify({ error: String((e && e.stack) || e) }) }),
  );
};

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-upload-bench-'));
try {
  const code = exposeOnWindow(bundleCode(ENGINE_FILES));
  const stubs = 'const ZL = { material: () => "video", onItems() {}, onAfter() {}, onBig() {}, onOverlay() {}, onError() {}, dragging() {} }; function toast() {}';
  fs.writeFileSync(path.join(dir, 'upload.html'), `<!doctype html><meta charset="utf-8"><title>bench</title><body><script>${safe(stubs)}</script>`
    + `<script>${safe(code)}</script><script>addEventListener("load", () => setTimeout(${PAGE.toString()}))</script></body>`);
  const r = await both(dir, '/upload.html', undefined, 600000, {}, process.env.ZL_BENCH_VIEWS || 'webkit,chromium');
  const f1 = (v) => v.toFixed(1);
  for (const [view, res] of Object.entries(r)) {
    if (!res) continue;
    if (res.error) {
      console.log(`${view}: ${res.error}`);
      continue;
    }
    console.log(`\n== ${view}: ms per frame, min / median / max of 10`);
    for (const [k, v] of Object.entries(res)) {
      const base = res[`${k.split(' ')[0]} frame upload`];
      console.log(`  ${k.padEnd(26)} ${v.map(f1).join(' / ')}${k.includes('frame upload') ? '' : `   median ÷ frame upload ${(v[1] / base[1]).toFixed(2)}`}`);
    }
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
