// A clip's graded frame reaches the encoder straight from glc where compose adds nothing to
// the picture (engine/frame-out.js): the frame must hold glc's picture pixel for pixel, the
// right way up, also when it is turned for a platform that turns frames made from WebGL
// canvases (this browser does not: its probe must say so) and after a change of size; a
// picture that compose adds to must still reach the encoder through outC, as it looks there.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openEngine } from './engine-page.js';

const PAGE_HELPERS = () => {
  // glc filled with pseudo-random pixels (a fixed sequence); its rows from the top.
  window.fillGlc = (W, H, seed = 7) => {
    let s = seed;
    const bytes = new Uint8Array(W * H * 4);
    for (let i = 0; i < bytes.length; i++) {
      s = (s * 1103515245 + 12345) >>> 0;
      bytes[i] = i % 4 === 3 ? 255 : (s >>> 16) & 255;
    }
    initGL();
    glc.width = W;
    glc.height = H;
    const tex = gl.createTexture();
    gl.activeTexture(gl.TEXTURE7);
    gl.bindTexture(gl.TEXTURE_2D, tex);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, W, H, 0, gl.RGBA, gl.UNSIGNED_BYTE, bytes);
    const fb = gl.createFramebuffer();
    gl.bindFramebuffer(gl.READ_FRAMEBUFFER, fb);
    gl.framebufferTexture2D(gl.READ_FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);
    gl.bindFramebuffer(gl.DRAW_FRAMEBUFFER, null);
    gl.blitFramebuffer(0, 0, W, H, 0, 0, W, H, gl.COLOR_BUFFER_BIT, gl.NEAREST);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.deleteFramebuffer(fb);
    gl.deleteTexture(tex);
    gl.activeTexture(gl.TEXTURE0);
    return pixels(glc);
  };
  // The frame's pixels, rows from the top, as a 2D canvas shows it.
  window.framePixels = (f) => {
    const c = document.createElement('canvas');
    c.width = f.displayWidth;
    c.height = f.displayHeight;
    const x = c.getContext('2d', { willReadFrequently: true });
    x.drawImage(f, 0, 0);
    return x.getImageData(0, 0, c.width, c.height).data;
  };
  // Largest difference of RGB between a and b (rows of W pixels), b upside down with `flip`.
  window.worstOf = (a, b, W, H, flip = false) => {
    let worst = 0;
    for (let y = 0; y < H; y++) for (let x = 0; x < W; x++) for (let k = 0; k < 3; k++) {
      const yb = flip ? H - 1 - y : y;
      worst = Math.max(worst, Math.abs(a[(y * W + x) * 4 + k] - b[(yb * W + x) * 4 + k]));
    }
    return worst;
  };
};

test('graded video frames handed over from the WebGL canvas', async (t) => {
  const { page, errors } = await openEngine(t);
  await page.evaluate(PAGE_HELPERS);

  await t.test('this browser makes frames of WebGL canvases upright, and the probe says so', async () => {
    assert.equal(await page.evaluate(() => framesTurned()), false);
  });

  await t.test('the frame holds glc pixel for pixel; turned, upside down; sizes may change', async () => {
    const r = await page.evaluate(() => {
      const out = [];
      for (const [W, H, turn] of [[64, 36, false], [64, 36, true], [24, 8, true], [30, 17, true], [64, 36, false]]) {
        const px = fillGlc(W, H, W + H);
        const f = glFrame(W, H, 1234, turn);
        out.push({ size: [f.displayWidth, f.displayHeight], ts: f.timestamp, worst: worstOf(framePixels(f), px, W, H, turn) });
        f.close();
      }
      return out;
    });
    for (const v of r) {
      assert.equal(v.ts, 1234);
      assert.equal(v.worst, 0, JSON.stringify(r));
    }
    assert.deepEqual(r.map((v) => v.size), [[64, 36], [64, 36], [24, 8], [30, 17], [64, 36]]);
  });

  // gradedFrame decides: glc when compose adds nothing, the composed canvas else.
  for (const c of [
    { name: 'plain picture: from glc, outC untouched', want: 'glc' },
    { name: 'instant-film border: the composed canvas, border and all', frame: true, want: 'outC' },
    { name: 'overlay on: the composed canvas', overlay: true, want: 'outC' },
  ]) {
    await t.test(`gradedFrame, ${c.name}`, async () => {
      const r = await page.evaluate(async (c) => {
        const W = 64;
        const H = 32;
        outC.width = 1;
        outC.height = 1;
        const set = settingsOf({ format: c.frame ? 'polaroid' : undefined });
        ST.overlayImg = c.overlay ? solid(4, 4, '#00ff00') : null;
        try {
          const f = await gradedFrame({ table: PREVIEW_TABLE, overlay: !!c.overlay }, testPicture(W, H), W, H, { expGain: 1, wb: [1, 1, 1], conF: 1 }, set, 0, 99);
          const from = outC.width === 1 ? 'glc' : 'outC';
          const ref = from === 'glc' ? glc : outC;
          const out = { from, ts: f.timestamp, size: [f.displayWidth, f.displayHeight], refSize: [ref.width, ref.height], worst: worstOf(framePixels(f), pixels(ref), ref.width, ref.height) };
          f.close();
          return out;
        } finally {
          ST.overlayImg = null;
        }
      }, c);
      assert.equal(r.from, c.want);
      assert.equal(r.ts, 99);
      assert.deepEqual(r.size, r.refSize);
      if (c.frame) assert.ok(r.size[1] > r.size[0], 'the border is in the frame');
      assert.ok(r.worst <= 1, `largest difference ${r.worst}`);
    });
  }
  assert.deepEqual(errors, []);
});
