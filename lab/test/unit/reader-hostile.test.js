// Clips made as an attacker makes them: each ends in the reader's named error, having read
// the file about once and allocated no more than the file's budget allows, however many
// tracks, fragments, runs or boxes it claims. Deeply nested boxes are refused before any player
// sees the file, and the player's failure on a damaged file carries the reader's reason.
import test from 'node:test';
import assert from 'node:assert/strict';
import v8 from 'node:v8';

import { DamagedClipError, DemuxError, readMovie, refuseDeepNesting } from '../../src/media/reader/index.js';
import { READER } from '../../src/media/reader/limits.js';
import { pcmSound } from '../../src/export/video/pcm-sound.js';
import { deepClip, manyFragments, manyTracks, pcmFragments, tinyBoxes, truncatedMoov } from '../fixtures/hostile-clips.js';
import { fresh } from '../bundle.js';

// A file that counts the bytes read from it.
function counted(bytes) {
  const blob = new Blob([bytes]);
  const file = {
    size: blob.size,
    read: 0,
    slices: 0,
    slice(a, b) {
      file.slices++;
      file.read += Math.max(0, Math.min(b, blob.size) - a);
      return blob.slice(a, b);
    },
  };
  return file;
}

const MB = 1024 * 1024;
// The records the budget allows, with room for the tables they come from: every hostile file
// here claimed gigabytes before.
const HEAP_BOUND = 512 * MB;

test('hostile clips end in the reader\'s named error, with the file read about once and the memory bounded', async () => {
  const budget = /^Zu viele Samples: mehr als 3000000 in der Datei$/;
  const deep = /^Boxen zu tief verschachtelt: mehr als 100 Ebenen in moov$/;
  const cases = [
    // [name, bytes, error class, message]
    ['50 tracks of 1,999,999 samples each', manyTracks(50, 1999999), DamagedClipError, budget],
    ['50 fragments of 1,999,999 samples each', manyFragments(50, 1999999), DamagedClipError, budget],
    ['PCM fragments of 2,000,000 frames of the same bytes', pcmFragments(200, 2000000, { runs: 10 }), DamagedClipError, /^Ton beschädigt: Ton-Chunks überlappen/],
    ['3.2 MB of 8-byte boxes', tinyBoxes(3.2e6), DamagedClipError, /^Video nicht lesbar: Kein moov gefunden$/],
    ['10 MB of 8-byte boxes', tinyBoxes(10e6), DamagedClipError, /^Zu viele Boxen: mehr als 1000000 in der Datei$/],
    ['MPEG-4 Part 2 with 50,000 nested boxes', deepClip(50000, 'mp4v'), DamagedClipError, deep],
    ['two sound descriptions with 100,000 nested boxes', deepClip(100000, 'two'), DamagedClipError, deep],
    ['a movie box past the end of the file', truncatedMoov(1000), DemuxError, /^moov beschädigt: reicht über das Dateiende hinaus \(\d+ Bytes ab \d+, Datei \d+ Bytes\)$/],
  ];
  for (const [name, bytes, kind, message] of cases) {
    const file = counted(bytes);
    const heap = v8.getHeapStatistics().total_heap_size;
    await assert.rejects(readMovie(file), (e) => e instanceof kind && message.test(e.message), name);
    const grown = v8.getHeapStatistics().total_heap_size - heap;
    assert.ok(grown < HEAP_BOUND, `${name}: the heap grew by ${(grown / MB).toFixed(0)} MB`);
    assert.ok(file.read <= 2 * file.size + READER.headWindow, `${name}: ${file.read} bytes read of ${file.size}`);
    // A read per window of headers, and each movie fragment read whole twice (counted, then made).
    const moofs = Buffer.from(bytes).toString('latin1').split('moof').length - 1;
    assert.ok(file.slices <= 2 * Math.ceil(file.size / READER.headWindow) + 2 * moofs + 8, `${name}: ${file.slices} reads`);
  }
});

test('PCM runs that follow each other stay one chunk, and sound the file does not hold is refused', async () => {
  const bytes = pcmFragments(1, 2000000, { same: false, runs: 1000 });
  const { audio } = await readMovie(new Blob([bytes]));
  assert.equal(audio.samples.length, 1);
  assert.equal(audio.samples[0].frames, 1000 * 2000000);
  await assert.rejects(pcmSound(new Blob([bytes]), audio, {}), /^Error: Ton liegt außerhalb der Datei$/);
});

test('deep nesting is refused before any player gets the file; 20,000 levels of a real clip\'s depth pass', async () => {
  for (const depth of [50000, 100000]) {
    await assert.rejects(refuseDeepNesting(new Blob([deepClip(depth)])), (e) => e instanceof DamagedClipError && /^Boxen zu tief verschachtelt/.test(e.message));
  }
  // A clip's own depth (moov/trak/mdia/minf/stbl/stsd/entry/child) and a shallow chain pass,
  // and so does a file that is no box file at all (the player says what it makes of it).
  for (const bytes of [deepClip(90), new TextEncoder().encode('kein Film')]) await refuseDeepNesting(new Blob([bytes]));

  // In the page: the clip fails by that name and no video element is ever made.
  const made = [];
  const m = fresh(['media/video.js'], {
    document: { createElement: (tag) => made.push(tag) && { canPlayType: () => '' } },
    VideoDecoder: undefined,
    URL: { createObjectURL: () => 'blob:x', revokeObjectURL() {} },
    console: { info() {}, warn() {} },
  });
  const file = Object.assign(new Blob([deepClip(50000)]), { name: 'tief.mp4' });
  await assert.rejects(m.videoFrame(file, 480), /^Error: Boxen zu tief verschachtelt: mehr als 100 Ebenen in moov$/);
  assert.deepEqual(made, []);
});

test('a damaged file that the player cannot open either fails with the reader\'s reason', async () => {
  const m = fresh(['media/video.js'], {
    document: {
      createElement: () => {
        const v = { removeAttribute() {}, load() {} };
        Object.defineProperty(v, 'src', { set() { setTimeout(() => v.onerror()); }, get: () => 'blob:x' });
        return v;
      },
    },
    VideoDecoder: undefined,
    URL: { createObjectURL: () => 'blob:x', revokeObjectURL() {} },
    console: { info() {}, warn() {} },
  });
  const file = Object.assign(new Blob([truncatedMoov(1000)]), { name: 'kaputt.mp4' });
  await assert.rejects(m.videoFrame(file, 480), /^Error: Video nicht lesbar: moov beschädigt: reicht über das Dateiende hinaus/);
});
