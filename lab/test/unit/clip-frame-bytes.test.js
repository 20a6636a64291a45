// A clip frame's picture made from its bytes (media/clip-frame.js, rgbaFromBytes), the way a
// thumbnail is made when drawing the frame left the canvas empty: colour blocks turned into
// I420 and NV12 by ffmpeg, in both ranges and matrices, come back as the colours they were.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';

import { rgbaFromBytes } from '../../src/media/clip-frame.js';

const W = 64;
const H = 32;
const BLOCK = 16;
const COLOURS = [[255, 255, 255], [0, 0, 0], [200, 30, 40], [20, 180, 60], [30, 60, 210], [240, 220, 20], [128, 128, 128], [90, 20, 150]];

function blocks() {
  const rgb = Buffer.alloc(W * H * 3);
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const c = COLOURS[(y / BLOCK | 0) * (W / BLOCK) + (x / BLOCK | 0)];
      rgb.set(c, (y * W + x) * 3);
    }
  }
  return rgb;
}

function toYuv(rgb, pixFmt, matrix, range) {
  return new Uint8Array(execFileSync('ffmpeg', ['-v', 'error', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-s', `${W}x${H}`, '-i', '-',
    '-vf', `scale=out_color_matrix=${matrix}:out_range=${range}:flags=accurate_rnd`, '-pix_fmt', pixFmt, '-f', 'rawvideo', '-'], { input: rgb }));
}

const LAYOUTS = {
  I420: [{ offset: 0, stride: W }, { offset: W * H, stride: W / 2 }, { offset: W * H * 5 / 4, stride: W / 2 }],
  NV12: [{ offset: 0, stride: W }, { offset: W * H, stride: W }],
};

const CASES = [
  { format: 'I420', pix: 'yuv420p', matrix: 'bt709', range: 'tv', cs: { matrix: 'bt709', fullRange: false } },
  { format: 'I420', pix: 'yuv420p', matrix: 'bt601', range: 'pc', cs: { matrix: 'smpte170m', fullRange: true } },
  { format: 'NV12', pix: 'nv12', matrix: 'bt601', range: 'tv', cs: { matrix: 'bt470bg', fullRange: false } },
  { format: 'NV12', pix: 'nv12', matrix: 'bt709', range: 'pc', cs: { matrix: 'bt709', fullRange: true } },
];

test('I420 and NV12 bytes give back the colours of the picture, by the frame\'s matrix and range', () => {
  const rgb = blocks();
  for (const c of CASES) {
    const px = rgbaFromBytes(c.format, toYuv(rgb, c.pix, c.matrix, c.range), LAYOUTS[c.format], W, H, c.cs);
    // Inside each block (its edges share chroma with the next one).
    for (let y = 4; y < H; y += BLOCK) {
      for (let x = 4; x < W; x += BLOCK) {
        const want = [...rgb.subarray((y * W + x) * 3, (y * W + x) * 3 + 3), 255];
        const got = [...px.subarray((y * W + x) * 4, (y * W + x) * 4 + 4)];
        assert.ok(got.every((v, i) => Math.abs(v - want[i]) <= 3), `${c.format} ${c.matrix} ${c.range} at ${x},${y}: ${got} for ${want}`);
      }
    }
  }
});

test('RGB formats come back in RGBA order with full alpha, read by their stride; other formats are not read', () => {
  const stride = 3 * 4; // two pixels and a pixel's worth of padding
  const buf = new Uint8Array([10, 20, 30, 0, 40, 50, 60, 7, 99, 99, 99, 99, 1, 2, 3, 4, 5, 6, 7, 8, 99, 99, 99, 99]);
  const layout = [{ offset: 0, stride }];
  assert.deepEqual([...rgbaFromBytes('RGBX', buf, layout, 2, 2, {})], [10, 20, 30, 255, 40, 50, 60, 255, 1, 2, 3, 255, 5, 6, 7, 255]);
  assert.deepEqual([...rgbaFromBytes('BGRA', buf, layout, 2, 2, {})], [30, 20, 10, 255, 60, 50, 40, 255, 3, 2, 1, 255, 7, 6, 5, 255]);
  assert.equal(rgbaFromBytes('I420P10', buf, layout, 2, 2, {}), null);
});
