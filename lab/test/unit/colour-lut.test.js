// The optimised table build against a plain per-entry build of the same model, bit for bit.
import test from 'node:test';
import assert from 'node:assert/strict';
import * as model from '../../src/colour/model.js';
import { FILMS } from '../../src/catalogue/films.js';
import { AREA_LOOKS } from '../../src/catalogue/area-looks.js';
import ref from '../../../bench/lab/reference-lut.js';
import { equalityProfiles } from '../../../bench/lab/lut-profiles.js';

const lab = { ...model, FILMS, AREA_LOOKS };

function firstDifference(a, b) {
  assert.equal(a.length, b.length);
  const ua = new Uint32Array(a.buffer, a.byteOffset, a.length);
  const ub = new Uint32Array(b.buffer, b.byteOffset, b.length);
  for (let i = 0; i < ua.length; i++) if (ua[i] !== ub[i]) return i;
  return -1;
}

test('the fast table equals the per-entry reference bit for bit', () => {
  const profiles = equalityProfiles(lab);
  for (const [name, ctx] of profiles) {
    const fast = lab.buildLUTFor(ctx);
    const slow = ref.referenceLUT(ctx);
    const i = firstDifference(fast, slow);
    assert.equal(i, -1, `${name}: entry ${i >> 2} channel ${i & 3}: ${fast[i]} vs ${slow[i]}`);
  }
});

test('colorFn equals the reference off the lattice and outside 0..1', () => {
  // A fixed pseudo-random sequence, so that a failure can be replayed.
  let seed = 12345;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const profiles = equalityProfiles(lab).filter((_, j) => j % 3 === 0);
  for (const [name, ctx] of profiles) {
    for (let k = 0; k < 200; k++) {
      const c = [rnd() * 1.4 - 0.2, rnd() * 1.4 - 0.2, rnd() * 1.4 - 0.2];
      assert.deepEqual([...lab.colorFn(c[0], c[1], c[2], ctx)], ref.colorFn(c[0], c[1], c[2], ctx), `${name} at ${c}`);
    }
  }
});

test('filmFn equals the reference for every look', () => {
  const looks = [...lab.FILMS, ...Object.values(lab.AREA_LOOKS).flat()];
  const probes = [[0, 0, 0], [1, 1, 1], [0.5, 0.5, 0.5], [0.86, 0.64, 0.52], [0.42, 0.6, 0.82], [0.2, 0.18, 0.22], [0.95, 0.9, 0.82], [0.1, 0.9, 0.3], [-0.1, 1.2, 0.5]];
  for (const F of looks) {
    for (const p of probes) assert.deepEqual([...lab.filmFn(F, ...p)], ref.filmFn(F, ...p), `${F.id} at ${p}`);
  }
});
