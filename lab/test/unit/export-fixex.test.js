// Stored export options fitted to what the page engine writes: H.264 in MP4, WAV, JPEG or PNG
// at 8 bits in sRGB; every other option keeps its value.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fixEx } from '../../src/export/options.js';

const KEPT = { res: '2160', acodec: 'aac', abits: 24, arate: 96000, quality: 72 };

test('fixEx coerces the engine-bound choices and leaves the rest alone', () => {
  const cases = [
    [{ vcodec: 'prores422hq', container: 'mov', afmt: 'caf', pfmt: 'heic', pbits: 16, pspace: 'p3' },
      { vcodec: 'h264', container: 'mp4', afmt: 'wav', pfmt: 'jpg', pbits: 8, pspace: 'srgb' }],
    [{ vcodec: 'h264', container: 'mp4', afmt: 'wav', pfmt: 'png', pbits: 8, pspace: 'srgb' },
      { vcodec: 'h264', container: 'mp4', afmt: 'wav', pfmt: 'png', pbits: 8, pspace: 'srgb' }],
    [{ vcodec: 'hevc10', container: 'mp4', afmt: 'aiff', pfmt: 'jpg', pbits: '16', pspace: 'adobergb' },
      { vcodec: 'h264', container: 'mp4', afmt: 'wav', pfmt: 'jpg', pbits: 8, pspace: 'srgb' }],
    [{ pfmt: 'tiff' }, { vcodec: 'h264', container: 'mp4', afmt: 'wav', pfmt: 'jpg', pbits: 8, pspace: 'srgb' }],
    [{ pfmt: 'PNG' }, { vcodec: 'h264', container: 'mp4', afmt: 'wav', pfmt: 'jpg', pbits: 8, pspace: 'srgb' }],
  ];
  for (const [given, want] of cases) {
    const e = { ...given, ...KEPT };
    assert.equal(fixEx(e), undefined);
    assert.deepEqual(e, { ...want, ...KEPT }, JSON.stringify(given));
  }
});
