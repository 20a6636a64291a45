// The image commands in the program's real web view: reads of named pipes are refused at once
// and never hold up the embedded files, pixels reach the page as a Uint8Array, and a picture
// with more pixels than one answer carries is refused with a clear error.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { withApp, tempDir } from './x11.mjs';
import { upstream } from './upstream.mjs';

test('image commands: pipes, bytes and their limit', { timeout: 180000 }, async () => {
  const dir = tempDir('images-');
  const fifo = path.join(dir, 'pipe.png');
  execFileSync('mkfifo', [fifo]);
  const small = path.join(dir, 'small.png');
  execFileSync('convert', ['-size', '64x48', 'xc:rgb(51,102,204)', small]);
  const big = path.join(dir, 'big.png');
  execFileSync('convert', ['-size', '4097x4096', 'xc:black', big]);
  const query = new URLSearchParams({ fifo, small, big }).toString();
  const up = await upstream({ scenario: `images.html?${query}` });
  try {
    await withApp({ server: up.server }, async () => {
      const seen = await up.wait('images', 120000);
      assert.equal(seen.failed, undefined, seen.failed);
      assert.equal(seen.asset, 200);
      assert.deepEqual(seen.pipes, [`Failed to open file “${fifo}”: not a regular file`]);
      assert.deepEqual(seen.small, { type: '[object Uint8Array]', length: 64 * 48 * 4, first: [51, 102, 204, 255], copied: 64 * 48 * 4 });
      assert.deepEqual(seen.big, { error: 'the picture is too large to hand over its pixels: 4097 × 4096 pixels (at most 16777216)' });
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
