// The WAV encoder: header fields for each format and channel count, every sample format at
// and beyond full scale, interleaving, sound too long for the 32-bit RIFF sizes, and files too
// large to read. (Decoding and resampling run in the browser tests.)
import test from 'node:test';
import assert from 'node:assert/strict';
import { wavBytes, wavLayout } from '../../src/export/wav/encode.js';
import { toWav } from '../../src/export/wav/to-wav.js';

const hex = (s) => [...Buffer.from(s.replace(/\s+/g, ''), 'hex')];

test('header fields by channels, rate and bits', () => {
  const cases = [
    // ch, rate, bits → audio format, block align, byte rate
    [2, 48000, 24, 1, 6, 288000],
    [2, 48000, 32, 3, 8, 384000],
    [2, 44100, 16, 1, 4, 176400],
    [1, 96000, 24, 1, 3, 288000],
    [1, 44100, 32, 3, 4, 176400],
  ];
  for (const [ch, rate, bits, format, block, byteRate] of cases) {
    const frames = 5;
    const out = wavBytes(Array.from({ length: ch }, () => new Float32Array(frames)), rate, bits);
    const dv = new DataView(out.buffer);
    const D = frames * block;
    const tag = (o) => Buffer.from(out.subarray(o, o + 4)).toString('latin1');
    assert.deepEqual(
      [tag(0), dv.getUint32(4, true), tag(8), tag(12), dv.getUint32(16, true), dv.getUint16(20, true), dv.getUint16(22, true),
        dv.getUint32(24, true), dv.getUint32(28, true), dv.getUint16(32, true), dv.getUint16(34, true), tag(36), dv.getUint32(40, true), out.length],
      ['RIFF', 36 + D, 'WAVE', 'fmt ', 16, format, ch, rate, byteRate, block, bits, 'data', D, 44 + D],
      `${ch} ch ${rate} Hz ${bits} bit`);
  }
});

test('samples: full scale, clamping, rounding per format; frames interleaved', () => {
  // Stereo: each row is one frame, left then right.
  const left = [1, -1, 2, 0.5, -0.9999, 0, 1e-6];
  const right = [-1, 1, -3, -0.5, 0.9999, -1e-6, 0.25];
  const want = {
    // 16 bits: ×32767, truncated toward zero
    16: 'ff7f 0180 | 0180 ff7f | ff7f 0180 | ff3f 01c0 | 0580 fb7f | 0000 0000 | 0000 ff1f',
    // 24 bits: ×8388607, halves rounded upward (0.5 → 4194303.5 → 0x400000; -0.5 → -4194303)
    24: 'ffff7f 010080 | 010080 ffff7f | ffff7f 010080 | 000040 0100c0 | 480380 b8fc7f | 000000 f8ffff | 080000 000020',
    // 32 bits: the float itself
    32: '0000803f 000080bf | 000080bf 0000803f | 0000803f 000080bf | 0000003f 000000bf',
  };
  for (const bits of [16, 24, 32]) {
    const n = bits === 32 ? 4 : left.length;
    const out = wavBytes([Float32Array.from(left.slice(0, n)), Float32Array.from(right.slice(0, n))], 48000, bits);
    assert.deepEqual([...out.subarray(44)], hex(want[bits].replace(/\|/g, '')), `${bits} bit`);
  }
  // Mono writes one sample a frame.
  assert.deepEqual([...wavBytes([Float32Array.from([1, -1])], 44100, 16).subarray(44)], hex('ff7f 0180'));
});

test('sound whose sizes do not fit the 32-bit header is refused before anything is allocated', () => {
  const most = Math.floor((0xffffffff - 36) / 8);
  assert.equal(wavLayout(most, 2, 32).data, most * 8);
  for (const [frames, ch, bits] of [[most + 1, 2, 32], [2 ** 31, 1, 16], [1e10, 2, 24]]) {
    assert.throws(() => wavLayout(frames, ch, bits), /Ton zu lang für eine WAV-Datei/, `${frames} ${ch} ${bits}`);
  }
  const huge = { length: 2 ** 30 };
  assert.throws(() => wavBytes([huge, huge], 48000, 24), /Ton zu lang/);
  assert.throws(() => wavBytes([new Float32Array(1)], 48000, 8), /8 Bit werden nicht unterstützt/);
});

test('toWav leaves files over 1.5 × 10^9 bytes unread and gives none', async () => {
  const read = [];
  const file = (size) => ({ size, arrayBuffer: async () => { read.push(size); throw new Error('read'); } });
  assert.equal(await toWav(file(1.5e9 + 1), 48000, 16), null);
  await assert.rejects(toWav(file(1.5e9), 48000, 16), /read/);
  assert.deepEqual(read, [1.5e9]);
});
