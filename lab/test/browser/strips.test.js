// A picture graded, composed and encoded in strips (the way of large photos) equals the same
// picture run whole, at sizes where both fit: with short strips, so that every picture crosses
// many strip edges, denoise taps, blurs, lens, crop, grain, border and light leak included.
// PNG is compared pixel for pixel with the whole picture's composition (within a step of
// rounding; the light leak's gradient, drawn on a strip's canvas, within two); the JPEG joined from
// strips must carry its restart interval and decode to what the same encoder makes of the same
// pixels at once.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openEngine } from './engine-page.js';

const CASES = [
  { what: 'denoise and grain, no lens (grade and finish in one pass)', w: 1600, h: 1280, o: { fx: { grain: 30, denoise: 40, glow: 0 } } },
  { what: 'the same with a short side under 1200: denoise reads whole pixels', w: 1100, h: 900, o: { fx: { grain: 30, denoise: 40, glow: 0 } } },
  { what: 'wide lens, 35 mm crop, grain, clarity; the source as image data', w: 1700, h: 1300, data: true,
    o: { lens: 'wide', format: '35mm', fx: { grain: 40, denoise: 20, glow: 20 }, man: { exposure: 0.2, temp: 5000, tint: 10, iso: 800, clarity: 30, structure: 20, dehaze: 10 } } },
  { what: 'Polaroid border, fisheye, light leak', w: 1500, h: 1400, leak: true, o: { lens: 'fisheye', format: 'polaroid', fx: { grain: 20, denoise: 30, glow: 40 } } },
  { what: 'a short side under 1200: denoise reads whole pixels', w: 1100, h: 900, o: { lens: 'l135', fx: { grain: 10, denoise: 60, glow: 10 } } },
];

test('a picture made in strips equals the picture made whole', async (t) => {
  const { page, errors } = await openEngine(t);
  const r = await page.evaluate(async (cases) => {
    setLUT(lutOf(33, (r, g, b) => [r * 0.85 + 0.1, g * 0.95, b * 0.8 + 0.15]), 33);
    STRIPS.rows = 64;
    async function decoded(blob) {
      const bm = await createImageBitmap(blob);
      const c = document.createElement('canvas');
      c.width = bm.width;
      c.height = bm.height;
      const x = c.getContext('2d', { willReadFrequently: true });
      x.drawImage(bm, 0, 0);
      return { w: bm.width, h: bm.height, data: x.getImageData(0, 0, bm.width, bm.height).data };
    }
    const worst = (a, b) => {
      if (a.length !== b.length) return 255;
      let m = 0;
      for (let i = 0; i < a.length; i++) m = Math.max(m, Math.abs(a[i] - b[i]));
      return m;
    };
    const out = [];
    for (const c of cases) {
      const set = settingsOf(c.o);
      if (c.leak) set.cam.camP = CAMERAS.find((k) => k.leak);
      let src = testPicture(c.w, c.h);
      if (c.data) src = src.getContext('2d').getImageData(0, 0, c.w, c.h);
      // The seed the whole run takes, given to the strips too.
      const seed = ((SEED * 16807) % 2147483647) % 997;
      const r = run(src, c.w, c.h, {}, set, 0);
      compose(r.w, r.h, false);
      const whole = pixels(outC);
      const png = await encodeInStrips(src, c.w, c.h, {}, set, PREVIEW_TABLE, false, { pfmt: 'png' }, seed);
      const strips = await decoded(png);
      const cv = document.createElement('canvas');
      cv.width = strips.w;
      cv.height = strips.h;
      cv.getContext('2d').putImageData(new ImageData(strips.data, strips.w, strips.h), 0, 0);
      const wholeJpeg = await new Promise((res) => cv.toBlob(res, 'image/jpeg', 0.9));
      const jpg = await encodeInStrips(src, c.w, c.h, {}, set, PREVIEW_TABLE, false, { pfmt: 'jpg', quality: 90 }, seed);
      const bytes = new Uint8Array(await jpg.arrayBuffer());
      let dri = false;
      for (let i = 0; i + 1 < bytes.length && !dri; i++) dri = bytes[i] === 0xff && bytes[i + 1] === 0xdd;
      const joined = await decoded(jpg);
      const wholeJ = await decoded(wholeJpeg);
      out.push({ size: [strips.w, strips.h], want: [outC.width, outC.height], png: worst(whole, strips.data), jpg: worst(wholeJ.data, joined.data), dri });
    }
    return out;
  }, CASES);
  for (const [i, c] of CASES.entries()) {
    const x = r[i];
    assert.deepEqual(x.size, x.want, c.what);
    assert.ok(x.png <= (c.leak ? 2 : 1), `${c.what}: PNG differs by ${x.png} / 255`);
    assert.ok(x.jpg <= 1, `${c.what}: JPEG differs by ${x.jpg} / 255`);
    assert.ok(x.dri, `${c.what}: restart interval`);
  }
  assert.deepEqual(errors, []);
});
