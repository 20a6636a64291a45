// Timing of a clip exported from its own file, from the reader through the frame plan into the
// writer, checked with ffprobe on clips made by ffmpeg: ten minutes at 59.94 and 23.976 fps end
// exactly where the source's end (a rounding per frame drifted by tens of milliseconds), a
// picture or a sound that starts late starts as late in the written file (an edit list), and
// a clip without either is written byte for byte as from the frames' own timestamps.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

import { readMovie } from '../../src/media/reader/index.js';
import { framePlan } from '../../src/export/video/frame-plan.js';
import { aacCarried, aacPassable } from '../../src/export/video/sound.js';
import { mp4Mux } from '../../src/export/mp4/mux.js';
import { mp4VideoTiming } from '../../src/export/mp4/timing.js';
import * as R from '../fixtures/mp4-reader.js';

const DIR = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-timing-'));
test.after(() => fs.rmSync(DIR, { recursive: true, force: true }));
const f = (n) => path.join(DIR, n);
const ff = (...a) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...a]);
const x264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p'];

// A tiny clip of `seconds` at `rate` frames per second (ffmpeg's rational), AAC sound when asked.
function clip(name, rate, seconds, sound = false) {
  const args = ['-f', 'lavfi', '-i', `testsrc2=size=32x32:rate=${rate}:duration=${seconds}`];
  if (sound) args.push('-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}:sample_rate=48000`, '-c:a', 'aac');
  ff(...args, ...x264, '-g', '300', f(name));
  return f(name);
}

// The source's own samples through the plan into the writer, as the decoding export hands them
// over (frames with their planned times, AAC carried over).
async function rewrite(src, out) {
  const bytes = fs.readFileSync(src);
  const m = await readMovie(new Blob([bytes]));
  const v = m.video;
  const plan = framePlan(v);
  const order = v.samples.map((_, i) => i).sort((a, b) => v.samples[a].cts - v.samples[b].cts);
  const samples = order
    .map((i) => ({ s: v.samples[i], ts: plan.outOf.get(plan.chunkTs[i]) }))
    .filter((x) => x.ts !== null)
    .map(({ s, ts }) => ({ data: bytes.subarray(s.offset, s.offset + s.size), ts, key: s.key }));
  const video = { w: v.width, h: v.height, avcC: v.description, samples, clock: plan.clock };
  const a = m.audio;
  let audio = null;
  if (a) {
    assert.ok(aacPassable(a), 'the sound is carried over');
    audio = aacCarried(a, a.samples.map((s) => bytes.subarray(s.offset, s.offset + s.size)));
  }
  fs.writeFileSync(out, Buffer.from(await mp4Mux(video, audio).arrayBuffer()));
  return { video, audio };
}

// ffprobe's start and duration of each stream, in seconds.
function streams(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,start_time,duration', '-of', 'csv=p=0', file]);
  return Object.fromEntries(out.toString().trim().split('\n').map((l) => {
    const [type, start, duration] = l.split(',');
    return [type, { start: Number(start), duration: Number(duration) }];
  }));
}

const moovOf = (file) => R.readBoxes(new Uint8Array(fs.readFileSync(file))).find((b) => b.type === 'moov');
// A track's edit list as [duration (ms), media time] entries; null without one.
function editsOf(trak) {
  const edts = trak.kids.find((k) => k.type === 'edts');
  if (!edts) return null;
  const { b } = R.full(R.readBoxes(edts.body)[0]);
  const n = R.u32(b, 0);
  return Array.from({ length: n }, (_, i) => [R.u32(b, 4 + i * 12), R.u32(b, 8 + i * 12) | 0, R.u32(b, 12 + i * 12)]);
}

test('ten minutes at 59.94 and 23.976 fps end exactly where the source ends; 30 fps stays on 90 kHz', async () => {
  const cases = [
    { rate: '60000/1001', scale: 60000 },
    { rate: '24000/1001', scale: 24000 },
    { rate: '30', scale: 90000 },
  ];
  for (const c of cases) {
    const src = clip(`v${c.scale}.mp4`, c.rate, 600);
    const out = f(`out-${c.scale}.mp4`);
    await rewrite(src, out);
    const [want, got] = [streams(src).video, streams(out).video];
    assert.deepEqual(got, want, c.rate);
    const trak = moovOf(out).kids.find((k) => k.type === 'trak');
    assert.equal(R.track(trak).timescale, c.scale, c.rate);
    assert.equal(editsOf(trak), null, `${c.rate}: no edit list`);
    // Every frame, as ffmpeg counts them.
    const count = (file) => execFileSync('ffprobe', ['-v', 'error', '-count_packets', '-show_entries', 'stream=nb_read_packets', '-of', 'csv=p=0', file]).toString().trim();
    assert.equal(count(out), count(src), c.rate);
  }
});

test('a picture or a sound that starts late starts as late in the written file', async () => {
  const plain = clip('plain.mp4', 30, 2, true);
  // A stream copied with -itsoffset starts behind an empty edit.
  ff('-itsoffset', '0.5', '-i', plain, '-i', plain, '-map', '0:v', '-map', '1:a', '-c', 'copy', f('video-late.mp4'));
  ff('-i', plain, '-itsoffset', '0.5', '-i', plain, '-map', '0:v', '-map', '1:a', '-c', 'copy', f('sound-late.mp4'));
  const cases = [
    { name: 'video-late.mp4', video: [[500, -1, 0x10000], [2000, 0, 0x10000]], audio: [[2000, 1024, 0x10000]] },
    // ffmpeg starts the sound early by the encoder's priming (1024 samples) and plays it; the
    // edit's length (2022 ms) is held to the 97,024 samples there are.
    { name: 'sound-late.mp4', video: null, audio: [[478, -1, 0x10000], [2021, 0, 0x10000]] },
  ];
  for (const c of cases) {
    const src = f(c.name);
    const out = f(`out-${c.name}`);
    await rewrite(src, out);
    const [want, got] = [streams(src), streams(out)];
    // Every AAC frame is written as 1024 samples, the source's shorter last one too: the sound's
    // length may differ by less than one frame, its start not.
    const slack = { video: 1e-3, audio: 1024 / 48000 };
    for (const kind of ['video', 'audio']) {
      assert.ok(Math.abs(got[kind].start - want[kind].start) < 1e-3, `${c.name} ${kind} starts at ${got[kind].start}, source ${want[kind].start}`);
      assert.ok(Math.abs(got[kind].duration - want[kind].duration) < slack[kind], `${c.name} ${kind} lasts ${got[kind].duration}, source ${want[kind].duration}`);
    }
    const [video, audio] = moovOf(out).kids.filter((k) => k.type === 'trak');
    assert.deepEqual([editsOf(video), editsOf(audio)], [c.video, c.audio], c.name);
    // The track headers count the empty edit; the movie lasts as long as its longer track.
    const tk = (trak) => R.track(trak).tkhd.duration;
    const mvhd = R.u32(R.full(moovOf(out).kids.find((k) => k.type === 'mvhd')).b, 12);
    assert.deepEqual([tk(video), tk(audio), mvhd], [
      (c.video || [[0]]).reduce((s, e) => s + e[0], c.video ? 0 : 2000),
      c.audio.reduce((s, e) => s + e[0], 0),
      Math.max(tk(video), tk(audio)),
    ], c.name);
    execFileSync('ffmpeg', ['-v', 'error', '-xerror', '-i', out, '-f', 'null', '-']);
  }
});

test('without a delay, the source clock writes the same bytes as the frames\' own timestamps', async () => {
  const src = clip('same.mp4', 30, 2, true);
  const { video, audio } = await rewrite(src, f('same-out.mp4'));
  const bytes = async (v) => Buffer.from(await mp4Mux(v, audio).arrayBuffer());
  const { clock, ...plainVideo } = video;
  assert.ok(clock.ticks.length === video.samples.length);
  assert.ok((await bytes(video)).equals(await bytes(plainVideo)));
});

test('the video clock: 90 kHz where it is exact, else the source\'s, else 90 kHz by running time', () => {
  const frames = (n) => Array.from({ length: n }, (_, i) => ({ ts: Math.round((i * 1e6) / 30) }));
  const cases = [
    { what: '30 fps on 15,360', clock: { scale: 15360, ticks: [0, 512, 1024], end: 1536, lead: 0 }, want: { scale: 90000, deltas: [3000, 3000, 3000], leadMs: 0 } },
    { what: '59.94 fps', clock: { scale: 60000, ticks: [0, 1001, 2002], end: 3003, lead: 0 }, want: { scale: 60000, deltas: [1001, 1001, 1001], leadMs: 0 } },
    { what: 'a delay and a first frame after the edit\'s start', clock: { scale: 15360, ticks: [768, 1280, 1792], end: 2304, lead: 7680 }, want: { scale: 90000, deltas: [3000, 3000, 3000], leadMs: 550 } },
    // 2^32 ticks of a nanosecond clock last 4.3 s: longer clips do not fit its 32-bit fields.
    { what: 'a clock too fine for 32 bits', clock: { scale: 1e9, ticks: [0, 3336666667, 6673333333], end: 10010000000, lead: 0 }, want: { scale: 90000, deltas: [300300, 300300, 300300], leadMs: 0 } },
    { what: 'a clock that does not fit the frames', clock: { scale: 60000, ticks: [0, 1001], end: 3003, lead: 30000 }, want: { scale: 90000, deltas: [3000, 3000, 3000], leadMs: 0 } },
  ];
  for (const c of cases) assert.deepEqual(mp4VideoTiming({ samples: frames(3), clock: c.clock }), c.want, c.what);
});
