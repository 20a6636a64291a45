// The range and matrix a clip's file gives (media/reader/colour.js), against files made by
// ffmpeg: the `colr` box, the H.264 SPS's video signal flags, both, neither; and SPS bytes that
// end early or lie.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

import { readMovie } from '../../src/media/reader/index.js';
import { spsColour, avcSps } from '../../src/media/reader/colour.js';

const DIR = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-colour-'));
test.after(() => fs.rmSync(DIR, { recursive: true, force: true }));
const f = (n) => path.join(DIR, n);
const ff = (...a) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...a]);
const gray = ['-f', 'lavfi', '-i', 'color=gray:size=64x48:duration=0.2', '-c:v', 'libx264'];

const CASES = [
  // A phone's full-range H.264: the flag in the SPS and in `colr`.
  { name: 'yuvj420p with colr', file: 'full.mp4', make: () => ff(...gray, '-pix_fmt', 'yuvj420p', '-movflags', '+write_colr', f('full.mp4')), want: { full: true, matrix: null } },
  { name: 'yuvj420p, the SPS alone', file: 'full-sps.mp4', make: () => ff(...gray, '-pix_fmt', 'yuvj420p', f('full-sps.mp4')), want: { full: true, matrix: null } },
  { name: 'yuvj420p in QuickTime', file: 'full.mov', make: () => ff(...gray, '-pix_fmt', 'yuvj420p', f('full.mov')), want: { full: true, matrix: null } },
  { name: 'limited BT.709, both', file: 'lim709.mp4', make: () => ff(...gray, '-pix_fmt', 'yuv420p', '-color_range', 'tv', '-colorspace', 'bt709', '-movflags', '+write_colr', f('lim709.mp4')), want: { full: false, matrix: 'bt709' } },
  { name: '4:4:4 full range BT.601 (High 4:4:4 SPS)', file: 'f444.mp4', make: () => ff(...gray, '-pix_fmt', 'yuv444p', '-color_range', 'pc', '-colorspace', 'smpte170m', f('f444.mp4')), want: { full: true, matrix: 'smpte170m' } },
  { name: 'nothing said: the frame decides', file: 'plain.mp4', make: () => ff(...gray, '-pix_fmt', 'yuv420p', f('plain.mp4')), want: { full: null, matrix: null } },
  // The stream says nothing, the container does.
  { name: 'colr alone', file: 'colr.mp4', make: () => ff('-i', f('plain.mp4'), '-c', 'copy', '-color_range', 'pc', '-colorspace', 'bt470bg', '-movflags', '+write_colr', f('colr.mp4')), want: { full: true, matrix: 'bt470bg' } },
];

test('the range and matrix a clip\'s file gives', async (t) => {
  for (const c of CASES) {
    await t.test(c.name, async () => {
      c.make();
      const m = await readMovie(new Blob([fs.readFileSync(f(c.file))]));
      assert.deepEqual(m.video.colour, c.want);
    });
  }

  await t.test('an SPS cut short or without a record says nothing, and throws nothing', async () => {
    const m = await readMovie(new Blob([fs.readFileSync(f('full-sps.mp4'))]));
    const sps = avcSps(m.video.description);
    assert.deepEqual(spsColour(sps), { full: true, matrix: null });
    for (let n = 0; n < sps.length - 1; n++) {
      const r = spsColour(sps.subarray(0, n));
      assert.ok(r === null || typeof r.full === 'boolean', `${n} bytes`);
    }
    assert.equal(spsColour(new Uint8Array([0x67, 100, 0, 0xff, 0, 0, 0, 0, 0])), null);
    assert.equal(avcSps(new Uint8Array([1, 100, 0, 30, 0xff, 0xe1, 0xff, 0xff, 1])), null);
  });
});
