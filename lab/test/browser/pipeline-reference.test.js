// The pipeline skips the blur look-ups and the mip chain when no strength reads them and
// draws grade, vignette and grain in one pass when the final pass would only copy. Every case
// is drawn by it and by a copy of the pipeline that always does all of that work, with the
// same table, picture and grain seed: the pictures agree within 1/255 per channel.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openEngine } from './engine-page.js';

const M0 = {
  exposure: 0, temp: 5600, tint: 0, clarity: 0, structure: 0, dehaze: 0, iso: 100,
};

// name, picture size, outMax, settings (settingsOf), camera row id, weave, the work expected.
const CASES = [
  ['defaults for export: grain and denoise at full size', [300, 200], 0, { fx: { grain: 30, denoise: 40, glow: 0 } }, null, false, 'single'],
  ['automatic gains and contrast, no denoise', [240, 160], 0, { auto: { exposure: true, contrast: true, wb: true }, fx: { grain: 60, denoise: 0, glow: 0 } }, null, false, 'single'],
  ['a camera vignette at full size', [300, 200], 0, { fx: { grain: 10, denoise: 0, glow: 0 } }, 'mju2', false, 'single'],
  ['an odd picture at full size grows by a pixel', [301, 201], 0, { fx: { grain: 30, denoise: 20, glow: 0 } }, null, false, 'two'],
  ['denoise taps between pixels (short side above 1200), one pass', [1800, 1300], 0, { fx: { grain: 30, denoise: 60, glow: 0 } }, null, false, 'single'],
  ['denoise taps between pixels, two passes', [2600, 1300], 320, { fx: { grain: 30, denoise: 60, glow: 0 } }, null, false, 'two'],
  ['previews: a 480 px thumbnail at 320', [480, 320], 320, { fx: { grain: 30, denoise: 40, glow: 0 } }, null, false, 'two'],
  ['a square crop, whose format halation needs the glow blur', [300, 200], 0, { format: '66', fx: { grain: 30, denoise: 0, glow: 0 } }, null, false, 'two BLUR_G'],
  ['glow', [300, 200], 0, { fx: { grain: 20, denoise: 0, glow: 80 } }, null, false, 'two BLUR_G'],
  ['halation of a film', [300, 200], 320, { fx: { grain: 0, denoise: 0, glow: 0 }, film: { iso: 400, hal: 0.8 } }, null, false, 'two BLUR_G'],
  ['clarity, structure and dehaze', [300, 200], 0, { mode: 'manual', man: { ...M0, clarity: 80, structure: 40, dehaze: 30 }, fx: { grain: 0, denoise: 0, glow: 0 } }, null, false, 'two BLUR_C'],
  ['negative clarity blends towards the blur', [300, 200], 0, { mode: 'manual', man: { ...M0, clarity: -100 }, fx: { grain: 0, denoise: 0, glow: 0 } }, null, false, 'two BLUR_C'],
  ['camera softness only', [300, 200], 0, { fx: { grain: 0, denoise: 0, glow: 0 } }, 'funsaverSoft', false, 'two BLUR_C'],
  ['a lens with edge softness and no distortion', [300, 200], 0, { lens: 'macro', fx: { grain: 20, denoise: 0, glow: 0 } }, null, false, 'two BLUR_C'],
  ['fisheye with everything on', [320, 200], 0, { lens: 'fisheye', format: '8mm', mode: 'manual', man: { ...M0, clarity: 50, iso: 1600 }, fx: { grain: 50, denoise: 60, glow: 40 }, film: { iso: 800, hal: 0.5 } }, null, false, 'two BLUR_C BLUR_G'],
  ['gate weave moves the window', [300, 200], 0, { format: '8mm', fx: { grain: 0, denoise: 0, glow: 0 } }, null, true, 'two BLUR_C BLUR_G'],
];

test('the pipeline draws what the full two-pass pipeline draws, with and without skipped work', async (t) => {
  const { page, errors } = await openEngine(t, '', ['lab/test/fixtures/reference-pipeline.js']);
  await page.evaluate(() => {
    // A table that is far from identity, so that the grade pass shows in every case.
    setLUT(lutOf(33, (r, g, b) => [Math.sqrt(r) * 0.9 + b * 0.1, g * g, 1 - b * 0.8]), 33);
  });
  for (const [name, [w, h], outMax, o, camId, weave, work] of CASES) {
    await t.test(name, async () => {
      const r = await page.evaluate(({ w, h, outMax, o, camId, weave }) => {
        const set = settingsOf(o);
        if (camId === 'funsaverSoft') set.cam.camP = { id: 'soft', soft: 0.3 };
        else if (camId) set.cam.camP = CAMERAS.find((c) => c.id === camId);
        const st = { expGain: 1.3, wb: [1.1, 1, 0.85], conF: 1.2 };
        const src = testPicture(w, h);
        const draw = (fn) => {
          // The jitter draws two random numbers; both runs get the same ones.
          const random = Math.random;
          let k = 0;
          Math.random = () => [0.9, 0.1][k++ % 2];
          try {
            const out = fn(src, w, h, st, set, outMax, PREVIEW_TABLE, weave);
            return { out, px: pixels(glc) };
          } finally {
            Math.random = random;
          }
        };
        // The engine's grain seed advances with every run and cannot be set from here; the
        // copy takes the seed the run has just drawn with instead of advancing it.
        const now = draw(run);
        const used = SEED;
        const own = Object.getOwnPropertyDescriptor(window, 'nextSeed');
        Object.defineProperty(window, 'nextSeed', { value: () => used, configurable: true });
        let ref;
        try {
          ref = draw(refRun);
        } finally {
          Object.defineProperty(window, 'nextSeed', own);
        }
        const v = finalValues(w, h, set, outMax);
        const plan = passPlan(v.v, w, h, v.ow, v.oh);
        const work = [plan.single ? 'single' : 'two', ...(plan.single ? [] : [plan.blurC && 'BLUR_C', plan.blurG && 'BLUR_G'].filter(Boolean))].join(' ');
        let worst = 0;
        let changed = 0;
        const a = pixels(src);
        for (let i = 0; i < ref.px.length; i++) {
          worst = Math.max(worst, Math.abs(ref.px[i] - now.px[i]));
          if (i < a.length && i % 4 !== 3 && a[i] !== ref.px[i]) changed++;
        }
        return { ref: ref.out, now: now.out, worst, work, changed };
      }, { w, h, outMax, o, camId, weave });
      assert.deepEqual(r.now, r.ref);
      assert.equal(r.work, work);
      assert.ok(r.changed > 0, 'the grade changes the picture');
      assert.ok(r.worst <= 1, `largest difference ${r.worst}/255`);
    });
  }
  assert.deepEqual(errors, []);
});
