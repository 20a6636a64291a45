// The frame-number reader of the clip tests: a black frame must never pass as the number 0, so
// every frame is judged by its grey margin as well as by its bands, upright and turned.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { numberedClip, readNumbers } from '../fixtures/numbered-clip.js';

const range = (n) => Array.from({ length: n }, (_, i) => i);

// A copy of `file` with the frames `black` painted black.
function blacken(file, out, black) {
  const when = black.map((n) => `eq(n,${n})`).join('+');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', file, '-vf', `drawbox=x=0:y=0:w=iw:h=ih:color=black:t=fill:enable='${when}'`, '-c:v', 'libx264', '-preset', 'veryfast', out]);
  return out;
}

test('numbers read back, black frames read as null', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-numbers-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const cases = [
    { name: 'upright', clip: { seconds: 1 }, axis: 'x' },
    { name: 'with a moving picture below the bands', clip: { w: 640, h: 360, seconds: 1, detail: true }, axis: 'x' },
    { name: 'turned a quarter', clip: { w: 640, h: 360, seconds: 1, rotate: 90 }, axis: 'y' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const file = numberedClip(path.join(dir, `${c.name}.mp4`), c.clip);
      assert.deepEqual(readNumbers(file, c.axis), range(30));
      const dark = blacken(file, path.join(dir, `${c.name}-dark.mp4`), [0, 7]);
      assert.deepEqual(readNumbers(dark, c.axis), range(30).map((n) => (n === 0 || n === 7 ? null : n)));
    });
  }
});
