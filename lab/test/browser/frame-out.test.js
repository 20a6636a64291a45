// A clip's graded frame reaches the encoder as I420 made on the GPU (engine/frame-out.js)
// where compose adds nothing to the picture in glc: its bytes must be the textbook conversion
// of that picture (BT.709 from 720 lines up, BT.601 below, limited range, chroma the mean of
// each 2 × 2 block), the right way up; and a picture that compose adds to, or whose width the
// conversion cannot take, must still reach the encoder through outC, as it looks there.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openEngine } from './engine-page.js';

const PAGE_HELPERS = () => {
  // glc filled with pseudo-random pixels (a fixed sequence), its rows read back from the top.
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
    const up = new Uint8Array(W * H * 4);
    gl.readPixels(0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, up);
    const top = new Uint8Array(W * H * 4);
    for (let r = 0; r < H; r++) top.set(up.subarray((H - 1 - r) * W * 4, (H - r) * W * 4), r * W * 4);
    return top;
  };
  // The I420 planes the textbook conversion gives for top-down RGBA `px`.
  window.textbookI420 = (px, W, H) => {
    const [kr, kb] = H >= 720 ? [0.2126, 0.0722] : [0.299, 0.114];
    const kg = 1 - kr - kb;
    const at = (x, y) => [0, 1, 2].map((k) => px[(y * W + x) * 4 + k] / 255);
    const Y = new Float64Array(W * H);
    for (let y = 0; y < H; y++) for (let x = 0; x < W; x++) {
      const [r, g, b] = at(x, y);
      Y[y * W + x] = 16 + 219 * (kr * r + kg * g + kb * b);
    }
    const U = new Float64Array((W / 2) * (H / 2));
    const V = new Float64Array((W / 2) * (H / 2));
    for (let y = 0; y < H / 2; y++) for (let x = 0; x < W / 2; x++) {
      const m = [0, 0, 0];
      for (const [dx, dy] of [[0, 0], [1, 0], [0, 1], [1, 1]]) at(2 * x + dx, 2 * y + dy).forEach((v, k) => (m[k] += v / 4));
      const l = kr * m[0] + kg * m[1] + kb * m[2];
      U[y * (W / 2) + x] = 128 + (224 * (m[2] - l)) / (2 * (1 - kb));
      V[y * (W / 2) + x] = 128 + (224 * (m[0] - l)) / (2 * (1 - kr));
    }
    return { Y, U, V };
  };
  // The largest difference between frame `f`'s planes and the textbook's.
  window.i420Worst = async (f, want, W, H) => {
    const buf = new Uint8Array(f.allocationSize());
    const layout = await f.copyTo(buf);
    let worst = 0;
    let where = null;
    [['Y', W, H], ['U', W / 2, H / 2], ['V', W / 2, H / 2]].forEach(([name, pw, ph], i) => {
      const { offset, stride } = layout[i];
      for (let y = 0; y < ph; y++) for (let x = 0; x < pw; x++) {
        const d = Math.abs(buf[offset + y * stride + x] - want[name][y * pw + x]);
        if (d > worst) {
          worst = d;
          where = { plane: name, x, y, got: buf[offset + y * stride + x], want: want[name][y * pw + x] };
        }
      }
    });
    return { worst, where };
  };
};

test('graded video frames handed over as I420 from the GPU', async (t) => {
  const { page, errors } = await openEngine(t);
  await page.evaluate(PAGE_HELPERS);

  for (const c of [
    { name: 'below 720 lines: BT.601', W: 64, H: 36 },
    { name: 'from 720 lines: BT.709', W: 16, H: 720 },
    { name: 'a width that is no multiple of 32', W: 40, H: 10 },
  ]) {
    await t.test(`the textbook conversion of glc, top row first, ${c.name}`, async () => {
      const r = await page.evaluate(async ({ W, H }) => {
        const px = fillGlc(W, H);
        const f = yuvFrame(W, H, 1234);
        try {
          const got = await i420Worst(f, textbookI420(px, W, H), W, H);
          return { ...got, format: f.format, size: [f.codedWidth, f.codedHeight], ts: f.timestamp, space: f.colorSpace.toJSON() };
        } finally {
          f.close();
        }
      }, c);
      assert.equal(r.format, 'I420');
      assert.deepEqual(r.size, [c.W, c.H]);
      assert.equal(r.ts, 1234);
      assert.deepEqual([r.space.matrix, r.space.fullRange], [c.H >= 720 ? 'bt709' : 'smpte170m', false]);
      assert.ok(r.worst <= 1, `largest difference ${r.worst} at ${JSON.stringify(r.where)}`);
    });
  }

  await t.test('a second frame of another size is converted at its own size', async () => {
    const r = await page.evaluate(async () => {
      const out = [];
      for (const [W, H] of [[32, 16], [24, 8], [32, 16]]) {
        const px = fillGlc(W, H, W + H);
        const f = yuvFrame(W, H, 0);
        out.push((await i420Worst(f, textbookI420(px, W, H), W, H)).worst);
        f.close();
      }
      return out;
    });
    assert.deepEqual(r.map((w) => w <= 1), [true, true, true], `largest differences ${r}`);
  });

  // gradedFrame decides: I420 from glc when compose adds nothing, the composed canvas else.
  for (const c of [
    { name: 'plain picture: I420 from glc', W: 64, H: 32, want: 'I420' },
    { name: 'instant-film border: the composed canvas, border and all', W: 64, H: 32, frame: 'polaroid', want: 'canvas' },
    { name: 'overlay on: the composed canvas', W: 64, H: 32, overlay: true, want: 'canvas' },
    { name: 'width no multiple of 8: the composed canvas', W: 60, H: 32, want: 'canvas' },
  ]) {
    await t.test(`gradedFrame, ${c.name}`, async () => {
      const r = await page.evaluate(async (c) => {
        const src = testPicture(c.W, c.H);
        const set = settingsOf({ format: c.frame ? 'polaroid' : undefined });
        const img = solid(4, 4, '#00ff00');
        ST.overlayImg = c.overlay ? img : null;
        const look = { table: PREVIEW_TABLE, overlay: !!c.overlay };
        try {
          const f = gradedFrame(look, src, c.W, c.H, { expGain: 1, wb: [1, 1, 1], conF: 1 }, set, 0, 99);
          const out = { format: f.format, w: f.displayWidth, h: f.displayHeight, ts: f.timestamp, frame: ST.lastGeo.frame };
          if (f.format === 'I420') {
            // The bytes of the picture in glc, converted.
            out.worst = (await i420Worst(f, textbookI420(pixels(glc), c.W, c.H), c.W, c.H)).worst;
          } else {
            // The frame as RGBA, drawn on a canvas, against outC.
            const cv = document.createElement('canvas');
            cv.width = f.displayWidth;
            cv.height = f.displayHeight;
            const x = cv.getContext('2d', { willReadFrequently: true });
            x.drawImage(f, 0, 0);
            const got = x.getImageData(0, 0, cv.width, cv.height).data;
            const ref = pixels(outC);
            out.worst = 0;
            for (let i = 0; i < got.length; i++) if (i % 4 !== 3) out.worst = Math.max(out.worst, Math.abs(got[i] - ref[i]));
          }
          out.refSize = f.format === 'I420' ? [glc.width, glc.height] : [outC.width, outC.height];
          f.close();
          return out;
        } finally {
          ST.overlayImg = null;
        }
      }, c);
      assert.equal(r.format === 'I420' ? 'I420' : 'canvas', c.want);
      assert.equal(r.ts, 99);
      assert.deepEqual([r.w, r.h], r.refSize);
      if (c.frame) assert.ok(r.h > c.H, 'the border is in the frame');
      assert.ok(r.worst <= (c.want === 'I420' ? 1 : 3), `largest difference ${r.worst}`);
    });
  }
  assert.deepEqual(errors, []);
});
