// The grade pass's edge-preserving denoise works its weights out as exp2 with the scale taken
// once per run. Over a table of strengths, tap distances (whole pixels up to a short side of
// 1200, between pixels beyond), gains, contrast and pictures (noise, hard edges, near-black), it
// draws what the pipeline drew with exp(-d²/(.004 + .03·dn)) per tap: within 1/255 per channel.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openEngine } from './engine-page.js';

// name, picture size, denoise, item gains, automatic switches on
const CASES = [
  ['weakest denoise, whole-pixel taps', [480, 320], 1, { expGain: 1, wb: [1, 1, 1], conF: 1 }, false],
  ['the page default, whole-pixel taps', [480, 320], 40, { expGain: 1.3, wb: [1.1, 1, 0.85], conF: 1.2 }, true],
  ['strongest denoise, whole-pixel taps', [600, 400], 100, { expGain: 1, wb: [1, 1, 1], conF: 1 }, false],
  ['strong gains lift near-black noise', [480, 320], 60, { expGain: 5.657, wb: [2, 1, 0.5], conF: 1.35 }, true],
  ['taps between pixels (short side 1300)', [1950, 1300], 40, { expGain: 1.3, wb: [1.1, 1, 0.85], conF: 1.2 }, true],
  ['taps 2.5 pixels apart, strongest', [4500, 3000], 100, { expGain: 0.177, wb: [0.5, 1, 2], conF: 0.75 }, true],
];

test('the denoise draws what the per-tap exp formulation drew', async (t) => {
  const { page, errors } = await openEngine(t, '', ['lab/test/fixtures/reference-pipeline.js']);
  await page.evaluate(() => {
    // A steep table, so that small differences of the graded values show.
    setLUT(lutOf(33, (r, g, b) => [Math.sqrt(r), g * g, Math.min(1, b * 1.6)]), 33);
    // Photo-like: two ramps, seeded noise of about ±12 levels, hard blocks and a near-black band.
    window.noisyPicture = (w, h) => {
      const c = document.createElement('canvas');
      c.width = w; c.height = h;
      const x = c.getContext('2d', { willReadFrequently: true });
      const img = x.createImageData(w, h);
      let s = 12345;
      const rnd = () => ((s = (Math.imul(s, 1103515245) + 12345) >>> 0) / 4294967296 - 0.5) * 24;
      for (let j = 0; j < h; j++) for (let i = 0; i < w; i++) {
        const p = (j * w + i) * 4;
        const dark = j < h / 6;
        const block = ((i >> 5) + (j >> 5)) % 3 === 0;
        const base = dark ? [6, 4, 8] : block ? [230, 40, 30] : [(200 * i) / w + 20, (200 * j) / h + 20, 128];
        for (let k = 0; k < 3; k++) img.data[p + k] = Math.max(0, Math.min(255, Math.round(base[k] + rnd() * (dark ? 0.3 : 1))));
        img.data[p + 3] = 255;
      }
      x.putImageData(img, 0, 0);
      return c;
    };
  });
  for (const [name, [w, h], denoise, st, auto] of CASES) {
    await t.test(name, async () => {
      const r = await page.evaluate(({ w, h, denoise, st, auto }) => {
        const set = settingsOf({ fx: { grain: 0, denoise, glow: 0 }, auto: { exposure: auto, contrast: auto, wb: auto } });
        const src = noisyPicture(w, h);
        const now = pixels((run(src, w, h, st, set, 0), glc));
        const ref = pixels((refRun(src, w, h, st, set, 0), glc));
        // The same without denoise, to see that the denoise changes the picture at all.
        const plain = pixels((run(src, w, h, st, { ...set, fx: { grain: 0, denoise: 0, glow: 0 } }, 0), glc));
        let worst = 0, changed = 0;
        for (let i = 0; i < ref.length; i++) {
          if (i % 4 === 3) continue;
          worst = Math.max(worst, Math.abs(ref[i] - now[i]));
          if (ref[i] !== plain[i]) changed++;
        }
        return { worst, changed };
      }, { w, h, denoise, st, auto });
      assert.ok(r.changed > 0, 'the denoise changes the picture');
      assert.ok(r.worst <= 1, `largest difference ${r.worst}/255`);
    });
  }
  assert.deepEqual(errors, []);
});
