// compose against a recording 2D context: what is drawn where, and when the canvas is resized.
// The pixels themselves are checked in the browser tests.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fresh } from '../bundle.js';

function recordingCanvas(log) {
  let w = 300, h = 150;
  const ctx = {
    fillStyle: '#000',
    globalCompositeOperation: 'source-over',
    stack: [],
    save() { this.stack.push([this.fillStyle, this.globalCompositeOperation]); log.push(['save']); },
    restore() { [this.fillStyle, this.globalCompositeOperation] = this.stack.pop(); log.push(['restore']); },
    fillRect(...a) { log.push(['fillRect', this.fillStyle, this.globalCompositeOperation, ...a]); },
    drawImage(img, ...a) { log.push(['drawImage', img.tag, this.globalCompositeOperation, ...a]); },
    createRadialGradient(...a) {
      const g = { radial: a, stops: [] };
      g.addColorStop = (at, c) => g.stops.push([at, c]);
      return g;
    },
  };
  return {
    get width() { return w; },
    set width(v) { w = v; log.push(['resize', 'width', v]); },
    get height() { return h; },
    set height(v) { h = v; log.push(['resize', 'height', v]); },
    // No WebGL here: the pipeline's canvas stays without a context.
    getContext: (kind) => (kind === '2d' ? ctx : null),
  };
}

function setup() {
  const log = [];
  const document = { createElement: () => recordingCanvas(log) };
  const M = fresh(['engine/compose.js', 'engine/gl.js', 'engine/state.js'], { document });
  M.glc.tag = 'glc'; // the canvas the GPU passes draw on, as the log names it
  return { compose: M.compose, outC: M.outC, ST: M.ST, log };
}

const geo = (extra) => ({ c0: [0, 0], cs: [1, 1], frame: null, leak: 0, ...extra });

test('polaroid on a 320 x 320 preview: cream border, picture at (19, 19), canvas 358 x 416', () => {
  const { compose, outC, ST, log } = setup();
  ST.lastGeo = geo({ frame: 'polaroid' });
  const c = compose(320, 320);
  assert.equal(c, outC);
  assert.deepEqual([c.width, c.height], [358, 416]);
  assert.deepEqual(log, [
    ['resize', 'width', 358], ['resize', 'height', 416],
    ['fillRect', '#f3f0e8', 'source-over', 0, 0, 358, 416],
    ['drawImage', 'glc', 'source-over', 19, 19, 320, 320],
  ]);
});

test('the canvas is resized only when the size changes', () => {
  const { compose, ST, log } = setup();
  ST.lastGeo = geo();
  compose(320, 213);
  compose(320, 213);
  assert.equal(log.filter((e) => e[0] === 'resize').length, 2, 'first call only');
  compose(320, 214); // same even canvas: no resize either
  assert.equal(log.filter((e) => e[0] === 'resize').length, 2);
  compose(1600, 1067);
  assert.deepEqual(log.filter((e) => e[0] === 'resize').slice(2), [['resize', 'width', 1600], ['resize', 'height', 1068]]);
  assert.ok(!log.some((e) => e[0] === 'fillRect'), 'no frame, no fill');
});

test('light leak is screened over the picture only; overlay goes on top, bottom-right', () => {
  const { compose, ST, log } = setup();
  ST.lastGeo = geo({ frame: 'instax', leak: 0.45 });
  ST.overlayOn = true;
  ST.overlayImg = { tag: 'png', naturalWidth: 1000, naturalHeight: 500 };
  compose(5392, 4000);
  const draws = log.filter((e) => e[0] !== 'resize');
  assert.deepEqual(draws[0], ['fillRect', '#f3f0e8', 'source-over', 0, 0, 5952, 5376]);
  assert.deepEqual(draws[1], ['drawImage', 'glc', 'source-over', 280, 336, 5392, 4000]);
  assert.deepEqual(draws[2], ['save']);
  const leak = draws[3];
  assert.equal(leak[0], 'fillRect');
  assert.equal(leak[2], 'screen');
  assert.deepEqual(leak.slice(3), [280, 336, 5392, 4000]);
  assert.deepEqual(leak[1].radial, [280 + 0.02 * 5392, 336 + 600, 0, 280 + 0.02 * 5392, 336 + 600, 0.55 * 5392]);
  assert.equal(leak[1].stops.length, 3);
  assert.deepEqual(draws[4], ['restore']);
  const m = 0.035 * 4000;
  assert.deepEqual(draws[5], ['drawImage', 'png', 'source-over', 280 + 5392 - 0.16 * 5392 - m, 336 + 4000 - 0.08 * 5392 - m, 0.16 * 5392, 0.08 * 5392]);
  assert.equal(draws.length, 6);
});

test('overlay only when switched on and an image exists', () => {
  for (const [on, img] of [[true, null], [false, { tag: 'png', naturalWidth: 10, naturalHeight: 10 }],
    [true, { tag: 'png', naturalWidth: 0, naturalHeight: 0 }]]) {
    const { compose, ST, log } = setup();
    ST.lastGeo = geo();
    ST.overlayOn = on;
    ST.overlayImg = img;
    compose(100, 100);
    assert.deepEqual(log.filter((e) => e[0] === 'drawImage').map((e) => e[1]), ['glc']);
  }
});
