// The MP4 writer: box tree, every field of the boxes it writes, sample tables and offsets,
// read back with the tests' own MP4 reader; the 64-bit offset switch decided on a layout
// whose samples are only sizes; the AAC configuration.
import test from 'node:test';
import assert from 'node:assert/strict';
import { aacASC } from '../../src/export/mp4/aac-config.js';
import { mp4Layout } from '../../src/export/mp4/layout.js';
import { mp4Mux } from '../../src/export/mp4/mux.js';
import * as R from '../fixtures/mp4-reader.js';

const hex = (s) => Uint8Array.from(s.replace(/\s+/g, '').match(/../g), (h) => parseInt(h, 16));
const bytes = (n, seed) => Uint8Array.from({ length: n }, (_, i) => (i * 31 + seed * 7) & 255);
const AVCC = hex('01 64 00 28 ff e1 00 04 67 64 00 28 01 00 04 68 ee 3c 80');
const frames = (ts) => ts.map((t, i) => ({ data: bytes(60 + i * 3, i), ts: t, key: i % 10 === 0 }));
const sound = (n) => ({ rate: 48000, ch: 2, asc: hex('1190'), samples: Array.from({ length: n }, (_, i) => bytes(20 + (i % 7), 100 + i)) });
const thirtieths = Array.from({ length: 30 }, (_, i) => Math.round((i * 1e6) / 30));

const STBL = 'moov/trak/mdia/minf/stbl';
const TRAK = (media, sampleEntry, tables) => [
  'moov/trak', 'moov/trak/tkhd', 'moov/trak/mdia', 'moov/trak/mdia/mdhd', 'moov/trak/mdia/hdlr', 'moov/trak/mdia/minf',
  'moov/trak/mdia/minf/' + media, 'moov/trak/mdia/minf/dinf', 'moov/trak/mdia/minf/dinf/dref', 'moov/trak/mdia/minf/dinf/dref/url ',
  STBL, STBL + '/stsd', ...sampleEntry.map((p) => STBL + '/stsd/' + p), ...tables.map((t) => STBL + '/' + t),
];
const VIDEO_TREE = TRAK('vmhd', ['avc1', 'avc1/avcC'], ['stts', 'stss', 'stsc', 'stsz', 'stco']);
const AUDIO_TREE = TRAK('smhd', ['mp4a', 'mp4a/esds'], ['stts', 'stsc', 'stsz', 'stco']);

// Boxes whose bytes never change, written out in full.
const FIXED = {
  ftyp: '00000020 66747970 69736f6d 00000200 69736f6d 69736f32 61766331 6d703431',
  vmhd: '00000014 766d6864 00000001 00000000 00000000',
  smhd: '00000010 736d6864 00000000 00000000',
  dinf: '00000024 64696e66 0000001c 64726566 00000000 00000001 0000000c 75726c20 00000001',
  // ES (id 1) > decoder config (0x40, 0x15, buffer 0, 256000, 256000) > 11 90; SL 02
  esds: '00000033 65736473 00000000 03808080 22 0001 00 04808080 14 40 15 000000 0003e800 0003e800'
    + ' 05808080 02 1190 06808080 01 02',
};
const MATRIX = [0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000];

const CASES = [
  { name: 'one frame', ts: [0], stts: [[1, 3600]], videoMs: 40, movieMs: 40 },
  { name: 'frames every 1/30 s, with sound', ts: thirtieths, A: sound(47), stts: [[30, 3000]], videoMs: 1000, audioMs: 1003, movieMs: 1003 },
  { name: 'two frames with one timestamp', ts: [0, 0, 40000], stts: [[1, 1], [1, 3600], [1, 1800]], videoMs: 60, movieMs: 60 },
  { name: 'all frames at one time', ts: [7, 7], stts: [[1, 1], [1, 3600]], videoMs: 40, movieMs: 40 },
  { name: 'a delta that recurs after another', ts: [0, 33333, 66667, 106667, 140000], stts: [[2, 3000], [1, 3600], [1, 3000], [1, 3150]], videoMs: 175, movieMs: 175 },
  { name: 'sound without samples', ts: [0, 20000], A: { ...sound(0) }, stts: [[2, 1800]], videoMs: 40, movieMs: 40 },
  { name: 'sound longer than the picture', ts: [0], A: sound(100), stts: [[1, 3600]], videoMs: 40, audioMs: 2133, movieMs: 2133 },
  // Decoder configurations as the encoders may hand them over: a bare buffer, a view into a larger one.
  { name: 'configurations as ArrayBuffer and DataView', ts: [0], A: { ...sound(1), asc: new DataView(hex('ff1190ff').buffer, 1, 2) },
    avcC: AVCC.slice().buffer, stts: [[1, 3600]], videoMs: 40, audioMs: 21, movieMs: 40 },
];

test('mp4Mux writes the box tree, fields, tables and offsets of every case', async () => {
  for (const c of CASES) {
    const V = { w: 1920, h: 1080, avcC: c.avcC || AVCC, samples: frames(c.ts) };
    const blob = mp4Mux(V, c.A);
    assert.equal(blob.type, 'video/mp4', c.name);
    const b = new Uint8Array(await blob.arrayBuffer());
    const top = R.readBoxes(b);
    const withSound = !!c.audioMs;
    assert.deepEqual(R.paths(top), ['ftyp', 'mdat', 'moov', 'moov/mvhd', ...VIDEO_TREE, ...(withSound ? AUDIO_TREE : [])], c.name);

    // ftyp, then a 64-bit mdat holding the video samples and then the audio samples.
    assert.deepEqual(b.subarray(0, 32), hex(FIXED.ftyp), c.name);
    const audio = withSound ? c.A.samples : [];
    const payload = Buffer.concat([...V.samples.map((s) => s.data), ...audio]);
    assert.deepEqual([R.u32(b, 32), R.text(b, 36, 4), R.u64(b, 40)], [1, 'mdat', 16 + payload.length], c.name);
    assert.deepEqual(top[1].body, new Uint8Array(payload), c.name);

    const moov = top[2];
    const mv = R.full(R.find(moov, 'mvhd')).b;
    assert.deepEqual(
      { times: [R.u32(mv, 0), R.u32(mv, 4)], scale: R.u32(mv, 8), ms: R.u32(mv, 12), rate: R.u32(mv, 16), volume: R.u16(mv, 20),
        reserved: [...mv.subarray(22, 32)], matrix: Array.from({ length: 9 }, (_, i) => R.u32(mv, 32 + i * 4)),
        predefined: [...mv.subarray(68, 92)], next: R.u32(mv, 92), length: mv.length },
      { times: [0, 0], scale: 1000, ms: c.movieMs, rate: 0x10000, volume: 0x100, reserved: Array(10).fill(0), matrix: MATRIX,
        predefined: Array(24).fill(0), next: withSound ? 3 : 2, length: 96 },
      c.name);

    const traks = moov.kids.filter((k) => k.type === 'trak');
    for (const trak of traks) {
      const tk = R.full(R.find(trak, 'tkhd')).b;
      assert.deepEqual(Array.from({ length: 9 }, (_, i) => R.u32(tk, 36 + i * 4)), MATRIX, c.name);
      assert.deepEqual([R.u32(tk, 0), R.u32(tk, 4), R.u32(tk, 12), R.u32(tk, 20), R.u32(tk, 24), R.u16(tk, 28), R.u16(tk, 34)], [0, 0, 0, 0, 0, 0, 0]);
      assert.equal(tk.length, 80);
      assert.deepEqual(R.find(trak, 'mdia/minf/dinf').body, hex(FIXED.dinf).subarray(8), c.name);
      const mh = R.full(R.find(trak, 'mdia/mdhd')).b;
      assert.deepEqual([R.u32(mh, 0), R.u32(mh, 4), R.u16(mh, 18), mh.length], [0, 0, 0, 20]);
      const hd = R.full(R.find(trak, 'mdia/hdlr')).b;
      assert.deepEqual([R.u32(hd, 0), R.u32(hd, 8), R.u32(hd, 12), R.u32(hd, 16)], [0, 0, 0, 0]);
    }

    const expectTrack = (samples, t) => {
      let at = 48 + (t.id === 2 ? V.samples.reduce((a, s) => a + s.data.length, 0) : 0);
      const chunks = samples.map((s) => (at += s.length) - s.length);
      return { ...t, language: 0x55c4, stsc: [1, 1, 1], sizes: samples.map((s) => s.length), chunkType: 'stco', chunks };
    };
    const video = R.track(traks[0]);
    assert.deepEqual(video, expectTrack(V.samples.map((s) => s.data), {
      id: 1, tkhd: { flags: 3, duration: c.videoMs, group: 0, volume: 0, w: 1920, h: 1080 }, timescale: 90000,
      duration: c.stts.reduce((a, [n, d]) => a + n * d, 0), handler: 'vide', name: 'VideoHandler\0', stts: c.stts,
      stss: V.samples.flatMap((s, i) => (s.key ? [i + 1] : [])),
    }), c.name);
    video.chunks.forEach((o, i) => assert.deepEqual(b.subarray(o, o + video.sizes[i]), V.samples[i].data));

    const avc1 = R.find(traks[0], 'mdia/minf/stbl/stsd/avc1').body;
    assert.deepEqual(avc1.subarray(0, 78), hex('000000000000 0001' + '00'.repeat(16) + '0780 0438 00480000 00480000 00000000 0001'
      + '00'.repeat(32) + '0018 ffff'), c.name);
    assert.deepEqual(R.find(traks[0], 'mdia/minf/stbl/stsd/avc1/avcC').body, AVCC);
    assert.deepEqual(R.find(traks[0], 'mdia/minf/vmhd').body, hex(FIXED.vmhd).subarray(8));

    if (!withSound) continue;
    const sound = R.track(traks[1]);
    assert.deepEqual(sound, expectTrack(audio, {
      id: 2, tkhd: { flags: 3, duration: c.audioMs, group: 1, volume: 0x100, w: 0, h: 0 }, timescale: 48000,
      duration: audio.length * 1024, handler: 'soun', name: 'SoundHandler\0', stts: [[audio.length, 1024]], stss: undefined,
    }), c.name);
    sound.chunks.forEach((o, i) => assert.deepEqual(b.subarray(o, o + sound.sizes[i]), audio[i]));
    const mp4a = R.find(traks[1], 'mdia/minf/stbl/stsd/mp4a').body;
    assert.deepEqual(mp4a.subarray(0, 28), hex('000000000000 0001 0000000000000000 0002 0010 0000 0000 bb800000'));
    assert.deepEqual(R.find(traks[1], 'mdia/minf/stbl/stsd/mp4a/esds').body, hex(FIXED.esds).subarray(8));
    assert.deepEqual(R.find(traks[1], 'mdia/minf/smhd').body, hex(FIXED.smhd).subarray(8));
  }
});

test('chunk offsets turn 64-bit in both tracks once the file passes 4,294,000,000 bytes before moov', () => {
  // Samples are only sizes here: the layout never reads their bytes.
  const sized = (n) => ({ byteLength: n });
  const edge = 4294000000 - 48;
  const cases = [
    { name: 'a small file', video: [100, 200], audio: [10], wide: false },
    { name: 'exactly at the threshold', video: [edge - 1000, 990], audio: [10], wide: false },
    { name: 'one byte past it, in the audio', video: [edge - 1000, 990], audio: [11], wide: true },
    { name: 'far past 2^32', video: [3e9, 3e9, 5], audio: [7, 9], wide: true },
  ];
  for (const c of cases) {
    const V = { w: 64, h: 32, avcC: AVCC, samples: c.video.map((n, i) => ({ data: sized(n), ts: i * 40000, key: i === 0 })) };
    const A = { rate: 48000, ch: 2, asc: aacASC(48000, 2), samples: c.audio.map(sized) };
    const { head, moov, wide } = mp4Layout(V, A);
    const payload = [...c.video, ...c.audio].reduce((a, n) => a + n, 0);
    assert.equal(wide, c.wide, c.name);
    const top = R.readBoxes(head, 0, head.length, { lenient: true });
    assert.deepEqual(top.map((x) => [x.type, x.size]), [['ftyp', 32], ['mdat', 16 + payload]], c.name);
    assert.equal(head.length, 48);

    const [box] = R.readBoxes(moov);
    const [video, sound] = box.kids.filter((k) => k.type === 'trak').map(R.track);
    const offsets = [];
    let at = 48;
    for (const n of [...c.video, ...c.audio]) offsets.push(at), (at += n);
    const type = c.wide ? 'co64' : 'stco';
    assert.deepEqual([video.chunkType, video.chunks, video.sizes], [type, offsets.slice(0, c.video.length), c.video], c.name);
    assert.deepEqual([sound.chunkType, sound.chunks, sound.sizes], [type, offsets.slice(c.video.length), c.audio], c.name);
  }
});

test('aacASC: AAC LC configuration for a rate and channel count; others refused', () => {
  for (const [rate, ch, want] of [[48000, 2, '1190'], [44100, 2, '1210'], [96000, 1, '1008'], [8000, 6, '15b0'], [88200, 2, '1090']]) {
    assert.deepEqual(aacASC(rate, ch), hex(want), `${rate} ${ch}`);
  }
  for (const [rate, ch] of [[12345, 2], [48000, 0], [48000, 8]]) {
    assert.throws(() => aacASC(rate, ch), /AAC: keine Konfiguration/, `${rate} ${ch}`);
  }
});
