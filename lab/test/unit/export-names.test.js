// Output names of an export: the user's part of a long name gives way so that the suffix, the
// extension and a collision counter still fit the file system's 255 bytes, cut only between
// characters.
import test from 'node:test';
import assert from 'node:assert/strict';

import { outName, claimName } from '../../src/export/names.js';

const bytes = (s) => Buffer.byteLength(s, 'utf8');
// Cut only between characters: a half character (a lone surrogate) would not survive a round
// trip through UTF-8.
const whole = (s) => Buffer.from(s, 'utf8').toString('utf8') === s;

test('long names keep suffix and extension within 255 bytes, with room for a counter', () => {
  const cases = [
    // [what, input name, extension, expected start of the output]
    ['246 ASCII bytes + .jpg', 'a'.repeat(246) + '.jpg', 'jpg', 'a'.repeat(233)],
    ['two-byte letters', 'Ü'.repeat(123) + '.jpg', 'png', 'Ü'.repeat(116)],
    ['three-byte letters, clip', '写'.repeat(84) + '.mov', 'mp4', '写'.repeat(77)],
    ['four-byte letters (surrogate pairs)', '📷'.repeat(62) + '.jpg', 'wav', '📷'.repeat(58)],
    ['a name without extension', 'b'.repeat(255), 'jpg', 'b'.repeat(233)],
  ];
  for (const [what, name, ext, start] of cases) {
    const out = outName(name, ext);
    assert.ok(out.startsWith(start) && out.endsWith('_ZandorLab.' + ext), `${what}: ${out}`);
    assert.equal(out.length, start.length + ('_ZandorLab.' + ext).length, what);
    assert.ok(bytes(out) <= 255 - 8, `${what}: ${bytes(out)} bytes`);
    assert.ok(whole(out), what);
  }
});

test('short names stay as they were', () => {
  assert.equal(outName('IMG_0001.JPG', 'jpg'), 'IMG_0001_ZandorLab.jpg');
  assert.equal(outName('clip.final.mov', 'mp4'), 'clip.final_ZandorLab.mp4');
  assert.equal(outName('Übersicht – 1.jpg', 'png'), 'Übersicht – 1_ZandorLab.png');
});

test('a long name given out twice gets its counter and still fits', () => {
  const used = new Set();
  const name = outName('Ü'.repeat(123) + '.jpg', 'jpg');
  const first = claimName(used, name);
  const second = claimName(used, name);
  assert.equal(first, name);
  assert.ok(second.endsWith('_ZandorLab (2).jpg'), second);
  assert.ok(bytes(second) <= 255 && whole(second), `${bytes(second)} bytes`);
  // A name that was never shortened (not one of ours) gives way at its end when counted.
  const foreign = 'x'.repeat(251) + '.jpg';
  claimName(used, foreign);
  const again = claimName(used, foreign);
  assert.equal(again, 'x'.repeat(247) + ' (2).jpg');
  assert.equal(bytes(again), 255);
});
