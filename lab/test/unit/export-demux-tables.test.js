// The reader on small hand-made files: counts that do not fit their boxes give a named error
// before anything is allocated; PCM sound stays a list of chunks however long its table;
// a sound track with two descriptions, zero bytes after the last box, negative and absurd
// composition offsets, and movie fragments with each way of placing their data.
import test from 'node:test';
import assert from 'node:assert/strict';

import { readMovie, DamagedClipError, DemuxError } from '../../src/media/reader/index.js';
import { READER } from '../../src/media/reader/limits.js';
import { framePlan } from '../../src/export/video/frame-plan.js';
import { pcmSound } from '../../src/export/video/pcm-sound.js';
import {
  avc1, box, cameraMovie, claims, co64, ctts, elst, fullBox, moof, movie, soundEntry, stco, stsc, stss, stsz, stts, trak, trex, u32, u8, videoTables,
  zeros,
} from '../fixtures/mp4-build.js';

const read = (bytes) => readMovie(new Blob([bytes]));
const BIG = 2 ** 31;

// A video track of four samples whose table `type` is replaced by `bad`.
function videoWith(type, bad, extra = {}) {
  const tables = videoTables(4).filter((t) => String.fromCharCode(...t.subarray(4, 8)) !== type);
  return movie([trak({ handler: 'vide', entries: [avc1()], tables: [...tables, bad], ...extra })]);
}

test('a count that does not fit its box, or a table past any clip, is a named error', async () => {
  const cases = [
    ['stts', videoWith('stts', claims('stts', BIG)), /^stts beschädigt: 2147483648 Einträge angegeben, Platz für 0$/],
    ['stsz', videoWith('stsz', claims('stsz', BIG, u32(0))), /^stsz beschädigt: 2147483648 Einträge/],
    ['stsz with one size for all', videoWith('stsz', stsz(BIG, 100)), /^stsz: 2147483648 Samples – mehr als ein Clip haben kann/],
    ['stz2', videoWith('stsz', claims('stz2', BIG, u32(16))), /^stz2 beschädigt: 2147483648 Einträge/],
    ['stco', videoWith('stco', claims('stco', BIG)), /^stco beschädigt: 2147483648 Einträge/],
    ['co64', videoWith('stco', claims('co64', BIG)), /^co64 beschädigt: 2147483648 Einträge/],
    ['stsc', videoWith('stsc', claims('stsc', BIG)), /^stsc beschädigt: 2147483648 Einträge/],
    ['stss', videoWith('stss', claims('stss', BIG)), /^stss beschädigt: 2147483648 Einträge/],
    ['ctts', videoWith('ctts', claims('ctts', BIG)), /^ctts beschädigt: 2147483648 Einträge/],
    ['elst', videoWith('', box('x', zeros(0)), { edits: claims('elst', BIG) }), /^elst beschädigt: 2147483648 Einträge/],
    ['stts that fits but exceeds any clip', videoWith('stts', fullBox('stts', 0, 0, u32(READER.entriesMax + 1), zeros(8 * (READER.entriesMax + 1)))), /^stts: 2000001 Einträge – mehr als ein Clip haben kann/],
    ['a clock of 0', videoWith('', box('x'), { timescale: 0 }), /^mdhd beschädigt: Zeitskala 0$/],
    ['a composition offset far outside the clip', videoWith('ctts', ctts([[4, 2 ** 31 - 1]])), /^ctts beschädigt: Zeitversatz 2147483647 liegt außerhalb des Clips \(Dauer 4\)$/],
  ];
  for (const [what, bytes, msg] of cases) {
    await assert.rejects(read(bytes), (e) => e instanceof DamagedClipError && msg.test(e.message), what);
  }
});

test('negative composition offsets (ctts version 1) are read signed and every frame is kept', async () => {
  const bytes = videoWith('ctts', ctts([[1, 0], [2, 1], [1, -2]], 1));
  const { video } = await read(bytes);
  assert.deepEqual(video.samples.map((s) => [s.dts, s.cts]), [[0, 0], [1, 2], [2, 3], [3, 1]]);
  const plan = framePlan(video);
  assert.equal(plan.count, 4);
  assert.deepEqual(plan.byOrder, [0, 33333, 66667, 100000]);
});

test('PCM sound is a list of chunks, not one record per frame, however long the table', async () => {
  for (const [coding, version] of [['sowt', 0], ['twos', 1]]) {
    const { audio } = await read(cameraMovie(30, coding, version));
    assert.equal(audio.codec, 'pcm-s16', coding);
    // 30 minutes: 54,000 chunks of 1600 frames, not 86.4 million records.
    assert.equal(audio.samples.length, 54000, coding);
    assert.equal(audio.pcm.chunks, audio.samples);
    assert.deepEqual({ ...audio.pcm, chunks: undefined }, {
      bits: 16, float: false, bigEndian: coding === 'twos', unsigned: false, channels: 2, rate: 48000, framesPer: 1, frameBytes: 4, chunks: undefined,
    });
    assert.deepEqual(audio.samples[1], { offset: 48 + 56400 + 50000, size: 6400, frames: 1600, dts: 1600, cts: 1600, dur: 1600, key: true });
  }
});

test('PCM chunks that the file does not hold are refused before any sound is made of them', async () => {
  const bytes = cameraMovie(1);
  const { audio } = await read(bytes);
  await assert.rejects(pcmSound(new Blob([bytes]), audio, {}), /^Error: Ton liegt außerhalb der Datei$/);
});

test('ISO\'s ipcm and fpcm entries: sample size and byte order from their pcmC box', async () => {
  const cases = [
    ['ipcm', 0x01, 24, { bits: 24, float: false, bigEndian: false, codec: 'pcm-s24' }],
    ['ipcm', 0x00, 16, { bits: 16, float: false, bigEndian: true, codec: 'pcm-s16' }],
    ['fpcm', 0x01, 32, { bits: 32, float: true, bigEndian: false, codec: 'pcm-f32' }],
  ];
  for (const [type, order, bits, want] of cases) {
    const entry = soundEntry(type, { channels: 2, bits }, fullBox('pcmC', 0, 0, u8(order, bits)));
    const sound = trak({ handler: 'soun', id: 2, timescale: 48000, entries: [entry], tables: [stts([[4800, 1]]), stsc([[1, 4800, 1]]), stsz(4800, (2 * bits) / 8), stco([4000])] });
    const { audio } = await read(movie([trak({ handler: 'vide', entries: [avc1()], tables: videoTables(4) }), sound]));
    const { bits: b, float, bigEndian, frameBytes } = audio.pcm;
    assert.deepEqual({ bits: b, float, bigEndian, codec: audio.codec }, want, `${type} ${bits}`);
    assert.deepEqual([frameBytes, audio.samples.length, audio.samples[0].frames], [(2 * bits) / 8, 1, 4800]);
  }
});

test('a sound track with two descriptions is kept without samples, so the clip is played', async () => {
  const sound = trak({ handler: 'soun', id: 2, timescale: 48000, entries: [soundEntry('sowt'), soundEntry('twos')], tables: [stts([[4800, 1]]), stsc([[1, 4800, 1]]), stsz(4800, 4), stco([2000])] });
  const { video, audio } = await read(movie([trak({ handler: 'vide', entries: [avc1()], tables: videoTables(4) }), sound]));
  assert.equal(video.samples.length, 4);
  assert.deepEqual([audio.kind, audio.codec, audio.samples.length, audio.several], ['audio', null, 0, true]);
});

test('zero bytes after the last box are padding; other stray bytes are no container', async () => {
  const good = movie([trak({ handler: 'vide', entries: [avc1()], tables: videoTables(4) })]);
  const padded = new Uint8Array(good.length + 16);
  padded.set(good);
  assert.equal((await read(padded)).video.samples.length, 4);
  const stray = padded.slice();
  stray[good.length + 5] = 1;
  await assert.rejects(read(stray), (e) => e instanceof DemuxError && /Kein MP4/.test(e.message));
});

// Fragments after an empty moov: three ways of saying where a fragment's data lies.
test('movie fragments add their samples, with trex defaults, tfdt and each kind of data offset', async () => {
  const empty = [stts([]), stsc([]), stsz([]), stco([])];
  const tracks = [trak({ handler: 'vide', id: 1, entries: [avc1()], tables: empty }), trak({ handler: 'soun', id: 2, timescale: 48000, entries: [soundEntry('sowt')], tables: empty })];
  const mvex = box('mvex', trex(1, { dur: 1, size: 10, flags: 0x10000 }), trex(2, { dur: 1, size: 4 }));
  const KEY = 0x2000000;
  // 1: explicit base offset (ffmpeg's default), first-sample flags, per-sample sizes and
  // signed offsets; sound follows the video's data in the same moof.
  const f1 = (at) => moof(1, [
    { id: 1, flags: 0x1, base: at, tfdt: 0, runs: [{ flags: 0x1 | 0x4 | 0x200 | 0x800, version: 1, offset: 100, first: KEY, samples: [{ size: 10, cto: 1 }, { size: 20, cto: -1 }] }] },
    { id: 2, flags: 0x0, tfdt: 0, runs: [{ flags: 0x0, count: 480 }] },
  ]);
  // 2: default-base-is-moof, no tfdt (the times go on), defaults from tfhd.
  const f2 = moof(2, [{ id: 1, flags: 0x20000 | 0x8 | 0x10, dur: 2, size: 30, runs: [{ flags: 0x1, offset: 200, count: 2 }] }]);
  const first = f1(0);
  const bytes = movie(tracks, { mvex, more: [first, f2] });
  const at1 = bytes.length - first.length - f2.length - 8;
  // Rebuilt with the real file offset of the first moof as its explicit base.
  const again = movie(tracks, { mvex, more: [f1(at1), f2] });
  const at2 = at1 + first.length;
  const { video, audio } = await read(again);
  assert.deepEqual(video.samples, [
    { offset: at1 + 100, size: 10, dts: 0, cts: 1, dur: 1, key: true },
    { offset: at1 + 110, size: 20, dts: 1, cts: 0, dur: 1, key: false },
    { offset: at2 + 200, size: 30, dts: 2, cts: 2, dur: 2, key: false },
    { offset: at2 + 230, size: 30, dts: 4, cts: 4, dur: 2, key: false },
  ]);
  // The sound's data follows the video's (no base of its own), as one chunk of 480 frames.
  assert.deepEqual(audio.samples, [{ offset: at1 + 130, size: 1920, frames: 480, dts: 0, cts: 0, dur: 480, key: true }]);
});

test('a fragment\'s counts are checked like the tables\'', async () => {
  const tracks = [trak({ handler: 'vide', id: 1, entries: [avc1()], tables: [stts([]), stsc([]), stsz([]), stco([])] })];
  const mvex = box('mvex', trex(1, { dur: 1, size: 10 }));
  const cases = [
    ['sizes for 2^31 samples in a tiny trun', moof(1, [{ id: 1, flags: 0, runs: [{ flags: 0x200, count: BIG, samples: [] }] }]), /^trun beschädigt: 2147483648 Samples angegeben, Platz für 0$/],
    ['2^31 samples from the defaults', moof(1, [{ id: 1, flags: 0, runs: [{ flags: 0, count: BIG }] }]), /^Zu viele Samples: mehr als 3000000 in der Datei$/],
    ['an absurd composition offset', moof(1, [{ id: 1, flags: 0, runs: [{ flags: 0x800, samples: [{ cto: -(2 ** 31) }] }] }]), /^trun beschädigt: Zeitversatz -2147483648 liegt außerhalb des Clips/],
  ];
  for (const [what, f, msg] of cases) {
    await assert.rejects(read(movie(tracks, { mvex, more: [f] })), (e) => e instanceof DamagedClipError && msg.test(e.message), what);
  }
});

test('64-bit chunk offsets and a version 1 edit list with an empty edit', async () => {
  const tables = [stts([[2, 1]]), stsc([[1, 1, 1]]), stsz([5, 6]), co64([2 ** 33, 2 ** 33 + 5]), stss([1])];
  const edits = elst([{ duration: 500, mediaTime: -1 }, { duration: 0, mediaTime: 1 }], 1);
  const { video } = await read(movie([trak({ handler: 'vide', entries: [avc1()], tables, edits })]));
  assert.deepEqual(video.samples.map((s) => [s.offset, s.size, s.key]), [[2 ** 33, 5, true], [2 ** 33 + 5, 6, false]]);
  assert.deepEqual(video.edit, { delay: 0.5, start: 1, length: null });
});
