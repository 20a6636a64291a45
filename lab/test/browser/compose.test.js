// compose in Chromium: where the instant-film border, the light leak and the overlay land
// on outC, read back pixel by pixel.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openLab } from './harness.js';
import { injectModules } from '../fixtures/inject.js';

const PRELUDE = `
// A picture of one flat colour.
function flat(w, h, css) {
  const c = document.createElement('canvas');
  c.width = w; c.height = h;
  const x = c.getContext('2d');
  x.fillStyle = css; x.fillRect(0, 0, w, h);
  return c;
}
// Stands in for a run of the GPU: the pipeline's own canvas glc, sized and cleared to one
// flat colour.
function setPicture(w, h, css) {
  const [r, g, b] = flat(1, 1, css).getContext('2d').getImageData(0, 0, 1, 1).data;
  const { glc, gl } = __lab;
  glc.width = w; glc.height = h;
  gl.clearColor(r / 255, g / 255, b / 255, 1);
  gl.clear(gl.COLOR_BUFFER_BIT);
}
function px(c, x, y) { return Array.from(c.getContext('2d').getImageData(x, y, 1, 1).data); }
window.T = { setPicture, flat, px };
`;

let lab;
test.before(async () => {
  lab = await openLab({ path: '/__blank' });
  await injectModules(lab.page, ['engine/state.js', 'engine/geometry.js', 'engine/gl.js', 'engine/compose.js'], PRELUDE);
});
test.after(() => lab && lab.close());

const CREAM = [243, 240, 232, 255];
const RED = [255, 0, 0, 255];

test('polaroid border on a 320 x 320 preview: 19 on three sides, 77 below', async () => {
  const r = await lab.page.evaluate(() => {
    const { ST, compose } = window.__lab;
    const { setPicture, px } = window.T;
    setPicture(320, 320, '#ff0000');
    ST.lastGeo = { frame: 'polaroid', leak: 0 };
    const c = compose(320, 320);
    return {
      size: [c.width, c.height],
      at: [[0, 0], [18, 18], [19, 19], [338, 338], [339, 339], [357, 200], [200, 339], [200, 415]].map(([x, y]) => px(c, x, y)),
    };
  });
  assert.deepEqual(r.size, [358, 416]);
  assert.deepEqual(r.at, [CREAM, CREAM, RED, RED, CREAM, CREAM, CREAM, CREAM]);
});

test('instax border and light leak: the leak lights the picture, never the border', async () => {
  const r = await lab.page.evaluate(() => {
    const { ST, compose } = window.__lab;
    const { setPicture, px } = window.T;
    setPicture(400, 300, 'rgb(60,60,60)');
    ST.lastGeo = { frame: 'instax', leak: 1 };
    const c = compose(400, 300);
    // sd = round(300 * .07) = 21, top border round(21 * 1.2) = 25, bottom round(300 * .26) = 78.
    const ox = 21, oy = 25;
    return {
      size: [c.width, c.height],
      border: [px(c, 5, 5), px(c, ox - 1, oy + 45), px(c, ox + 8, oy - 1)],
      centre: px(c, ox + 8, oy + 45), // next to the leak's centre (.02w, .15h)
      far: px(c, ox + 399, oy + 299), // beyond .55 * max(w, h) from it
    };
  });
  assert.deepEqual(r.size, [442, 404]);
  for (const b of r.border) assert.deepEqual(b, CREAM);
  assert.ok(r.centre[0] > 180 && r.centre[1] > 100 && r.centre[0] > r.centre[1] && r.centre[1] > r.centre[2], `leak ${r.centre}`);
  assert.deepEqual(r.far, [60, 60, 60, 255]);
});

test('overlay keeps its aspect in the bottom-right corner of the picture', async () => {
  const r = await lab.page.evaluate(() => {
    const { ST, compose } = window.__lab;
    const { setPicture, flat, px } = window.T;
    setPicture(1600, 1067, '#00ff00');
    ST.lastGeo = { frame: null, leak: 0 };
    ST.overlayOn = true;
    ST.overlayImg = flat(1000, 500, '#0000ff');
    const c = compose(1600, 1067);
    // Drawn 256 x 128 at (1306.655, 901.655).
    const at = [[1308, 903], [1561, 1028], [1304, 903], [1308, 899], [1564, 1028], [1561, 1031]].map(([x, y]) => px(c, x, y));
    ST.overlayOn = false;
    const off = px(compose(1600, 1067), 1400, 950);
    ST.overlayOn = true;
    ST.overlayImg = null;
    const none = px(compose(1600, 1067), 1400, 950);
    return { size: [c.width, c.height], at, off, none, lastRow: px(c, 5, 1067) };
  });
  const BLUE = [0, 0, 255, 255], GREEN = [0, 255, 0, 255];
  assert.deepEqual(r.size, [1600, 1068]);
  assert.deepEqual(r.at, [BLUE, BLUE, GREEN, GREEN, GREEN, GREEN]);
  assert.deepEqual(r.off, GREEN);
  assert.deepEqual(r.none, GREEN);
  // The row added to make the canvas even receives nothing.
  assert.deepEqual(r.lastRow, [0, 0, 0, 0]);
});

test('outC keeps its content between compositions of the same size and is cleared on a resize', async () => {
  const r = await lab.page.evaluate(() => {
    const { ST, compose, outC } = window.__lab;
    const { setPicture, px } = window.T;
    ST.overlayOn = false;
    ST.lastGeo = { frame: null, leak: 0 };
    setPicture(320, 214, '#ff0000');
    compose(320, 214);
    setPicture(319, 213, '#0000ff'); // made even to the same 320 x 214: no resize
    compose(319, 213);
    const kept = [px(outC, 319, 5), px(outC, 5, 213), px(outC, 5, 5)];
    setPicture(100, 100, '#0000ff');
    compose(100, 100);
    setPicture(319, 213, '#00ff00');
    compose(319, 213);
    return { kept, cleared: [px(outC, 319, 5), px(outC, 5, 213), px(outC, 5, 5)] };
  });
  const RED = [255, 0, 0, 255], BLUE = [0, 0, 255, 255], GREEN = [0, 255, 0, 255], NONE = [0, 0, 0, 0];
  assert.deepEqual(r.kept, [RED, RED, BLUE]);
  assert.deepEqual(r.cleared, [NONE, NONE, GREEN]);
});
