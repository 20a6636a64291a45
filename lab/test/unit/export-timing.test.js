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
import { fresh } from '../bundle.js';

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

// The sound's way through the export in Node: the page's sound module with ffmpeg's AAC encoder
// and decoder standing in for WebCodecs'. The encoder leads by 1,600 samples as WebKitGTK's
// does (ffmpeg's 1,024 and 576 of silence put ahead), says nothing of it and stamps its frames
// with its input's times; the decoder gives every sample of every frame, the priming too. Sound
// of 48 kHz in two channels.
const EXTRA_LEAD = 576;

function soundModule() {
  class AudioData {
    constructor(init) {
      Object.assign(this, init, { data: Float32Array.from(init.data) });
    }
    // Interleaved floats, as the sound module asks for them.
    allocationSize() { return this.data.length * 4; }
    copyTo(dest, opt) {
      assert.equal(opt.format, 'f32');
      dest.set(this.data);
    }
    close() {}
  }
  class EncodedAudioChunk {
    constructor(init) { Object.assign(this, init, { data: Uint8Array.from(init.data) }); }
  }
  class AudioDecoder {
    static isConfigSupported() { return Promise.resolve({ supported: true }); }
    constructor({ output }) { Object.assign(this, { output, state: 'unconfigured', decodeQueueSize: 0, frames: [] }); }
    configure() { this.state = 'configured'; }
    decode(chunk) {
      // Each frame behind an ADTS header: AAC-LC, 48 kHz, two channels.
      const n = chunk.data.length + 7;
      this.frames.push(Uint8Array.from([0xff, 0xf1, (1 << 6) | (3 << 2), (2 << 6) | (n >> 11), (n >> 3) & 255, ((n & 7) << 5) | 0x1f, 0xfc]), chunk.data);
    }
    async flush() {
      const raw = execFileSync('ffmpeg', ['-v', 'error', '-f', 'aac', '-i', '-', '-f', 'f32le', '-'], { input: Buffer.concat(this.frames), maxBuffer: 1 << 28 });
      const data = new Float32Array(raw.buffer.slice(raw.byteOffset, raw.byteOffset + raw.length));
      this.output(new AudioData({ format: 'f32-planar', sampleRate: 48000, numberOfChannels: 2, numberOfFrames: data.length / 2, data }));
    }
    close() { this.state = 'closed'; }
  }
  class AudioEncoder {
    static isConfigSupported(cfg) { return Promise.resolve({ supported: true, config: cfg }); }
    constructor({ output, error }) { Object.assign(this, { output, error, state: 'unconfigured', encodeQueueSize: 0, blocks: [] }); }
    configure(cfg) { Object.assign(this, { cfg, state: 'configured' }); }
    encode(ad) { this.blocks.push(ad.data); }
    async flush() {
      // Planar blocks (left then right) to interleaved floats, through ffmpeg into ADTS frames.
      const n = EXTRA_LEAD + this.blocks.reduce((a, b) => a + b.length / 2, 0);
      const raw = new Float32Array(2 * n);
      let at = EXTRA_LEAD;
      for (const b of this.blocks) {
        const k = b.length / 2;
        for (let i = 0; i < k; i++) [raw[2 * (at + i)], raw[2 * (at + i) + 1]] = [b[i], b[k + i]];
        at += k;
      }
      const adts = execFileSync('ffmpeg', ['-v', 'error', '-f', 'f32le', '-ar', '48000', '-ac', '2', '-i', '-', '-c:a', 'aac', '-b:a', '256k', '-f', 'adts', '-'], { input: Buffer.from(raw.buffer) });
      for (let o = 0, i = 0; o < adts.length; i++) {
        const len = ((adts[o + 3] & 3) << 11) | (adts[o + 4] << 3) | (adts[o + 5] >> 5);
        const head = adts[o + 1] & 1 ? 7 : 9;
        const data = adts.subarray(o + head, o + len);
        const chunk = { type: 'key', byteLength: data.length, timestamp: Math.floor((i * 1024) / 4800) * 100000, copyTo: (d) => d.set(data) };
        this.output(chunk, i ? {} : { decoderConfig: { description: Uint8Array.from([0x11, 0x90]) } });
        o += len;
      }
    }
    close() { this.state = 'closed'; }
  }
  return fresh(['export/video/sound.js'], { AudioData, AudioDecoder, AudioEncoder, EncodedAudioChunk }, {
    'export/video/player.js': { warmMedia() {}, copyBytes: (d) => Uint8Array.from(d) },
  });
}

// The whole export of a clip but its picture's grading: frames as the source has them, with
// their planned times; the sound as clipSound makes it. Writes the MP4 and the WAV.
async function exportClip(sound, src, out, bits) {
  const bytes = fs.readFileSync(src);
  const file = new Blob([bytes]);
  const m = await readMovie(file);
  const v = m.video;
  const plan = framePlan(v);
  const order = v.samples.map((_, i) => i).sort((a, b) => v.samples[a].cts - v.samples[b].cts);
  const samples = order
    .map((i) => ({ s: v.samples[i], ts: plan.outOf.get(plan.chunkTs[i]) }))
    .filter((x) => x.ts !== null)
    .map(({ s, ts }) => ({ data: bytes.subarray(s.offset, s.offset + s.size), ts, key: s.key }));
  const got = await sound.clipSound(file, m.audio, { acodec: 'pcm', arate: 48000, abits: bits }, { now: false });
  assert.equal(got.lost, null, src);
  fs.writeFileSync(out + '.mp4', Buffer.from(await mp4Mux({ w: v.width, h: v.height, avcC: v.description, samples, clock: plan.clock }, got.mux).arrayBuffer()));
  fs.writeFileSync(out + '.wav', Buffer.from(await got.wav.arrayBuffer()));
}

// When a file's sound is first heard, in seconds from the start of the movie: its stream's start
// (an empty edit ahead of it) and the first sample of the left channel, as ffmpeg decodes it,
// above a level no encoder's noise reaches before the tone.
function heard(file) {
  const start = Number(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'a:0', '-show_entries', 'stream=start_time', '-of', 'csv=p=0', file]).toString()) || 0;
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-map', 'a:0', '-ac', '2', '-f', 'f32le', '-'], { maxBuffer: 1 << 28 });
  const s = new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
  let i = 0;
  while (i < s.length / 2 && Math.abs(s[2 * i]) < ONSET_LEVEL) i++;
  return start + i / 48000;
}
const ONSET_LEVEL = 0.05;

test('the sound is heard where the source\'s is, in the MP4 and in the WAV, and the edit lists say so', async () => {
  // Silence, then a 1 kHz tone of 0.8 from 0.3 s on (its second sample is the first above the
  // level), beside 2 s of picture at 30 fps.
  const tone = ['-f', 'lavfi', '-i', "aevalsrc='if(gte(t,0.3),0.8*sin(2*PI*1000*t),0)':s=48000:d=2:c=stereo"];
  const picture = ['-f', 'lavfi', '-i', 'color=c=gray:size=32x32:rate=30:duration=2'];
  const both = (...a) => ff(...picture, ...tone, ...x264, '-bf', '0', ...a);
  both('-c:a', 'aac', '-b:a', '256k', f('tone.mp4'));
  const cases = [
    { name: 'PCM s16 → AAC', make: (o) => both('-c:a', 'pcm_s16le', o), ext: 'mov', bits: 16,
      video: null, audio: [[2000, 1600, 0x10000]] },
    { name: 'PCM s24 → AAC', make: (o) => both('-c:a', 'pcm_s24le', o), ext: 'mov', bits: 24,
      video: null, audio: [[2000, 1600, 0x10000]] },
    { name: 'PCM after 0.5 s', make: (o) => {
      both('-c:a', 'pcm_s16le', f('p.mov'));
      ff('-i', f('p.mov'), '-itsoffset', '0.5', '-i', f('p.mov'), '-map', '0:v', '-map', '1:a', '-c', 'copy', o);
    }, ext: 'mov', bits: 32, video: null, audio: [[500, -1, 0x10000], [2000, 1600, 0x10000]] },
    // No edit list: the priming is heard as silence, in the source and in the copy alike.
    { name: 'fragmented AAC', make: (o) => ff('-i', f('tone.mp4'), '-c', 'copy', '-movflags', 'frag_keyframe+empty_moov', o), ext: 'mp4', bits: 16,
      video: null, audio: [[2021, 0, 0x10000]] },
    // ffmpeg moves the priming ahead of the offset and plays it (see above).
    { name: 'late sound', make: (o) => ff('-i', f('tone.mp4'), '-itsoffset', '0.5', '-i', f('tone.mp4'), '-map', '0:v', '-map', '1:a', '-c', 'copy', o), ext: 'mp4', bits: 16,
      video: null, audio: [[478, -1, 0x10000], [2021, 0, 0x10000]] },
    { name: 'late picture', make: (o) => ff('-itsoffset', '0.5', '-i', f('tone.mp4'), '-i', f('tone.mp4'), '-map', '0:v', '-map', '1:a', '-c', 'copy', o), ext: 'mp4', bits: 16,
      video: [[500, -1, 0x10000], [2000, 0, 0x10000]], audio: [[2000, 1024, 0x10000]] },
  ];
  const sound = soundModule();
  const sample = 1 / 48000;
  for (const c of cases) {
    const src = f(`case.${c.ext}`);
    c.make(src);
    const out = f('case-out');
    await exportClip(sound, src, out, c.bits);
    const [video, audio] = moovOf(out + '.mp4').kids.filter((k) => k.type === 'trak');
    assert.deepEqual([editsOf(video), editsOf(audio)], [c.video, c.audio], c.name);
    const want = heard(src);
    const got = { mp4: heard(out + '.mp4'), wav: heard(out + '.wav') };
    for (const [k, t] of Object.entries(got)) assert.ok(Math.abs(t - want) <= sample, `${c.name}: the ${k} is heard from ${t} s, the source from ${want} s`);
    if (process.env.ZL_SHOW_HEARD) console.log(`${c.name}: source ${want.toFixed(5)} s, MP4 ${got.mp4.toFixed(5)} s, WAV ${got.wav.toFixed(5)} s`);
  }
});

test('sound that cannot be read or placed leaves the clip without sound with its reason, never without a word', async () => {
  ff('-f', 'lavfi', '-i', 'color=c=gray:size=32x32:rate=30:duration=1', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1:sample_rate=48000', ...x264, '-c:a', 'pcm_s16le', f('cam.mov'));
  ff('-i', f('cam.mov'), '-c:v', 'copy', '-c:a', 'aac', f('aac.mp4'));
  const sound = soundModule();
  const cam = new Blob([fs.readFileSync(f('cam.mov'))]);
  const aac = new Blob([fs.readFileSync(f('aac.mp4'))]);
  const pcm = (await readMovie(cam)).audio;
  const a = (await readMovie(aac)).audio;
  const last = pcm.pcm.chunks.length - 1;
  const beyond = { ...pcm.pcm, chunks: pcm.pcm.chunks.map((c, i) => (i === last ? { ...c, offset: cam.size } : c)) };
  const cases = [
    { what: 'a camera\'s chunk table that reaches past its data', file: cam, t: { ...pcm, pcm: beyond, samples: beyond.chunks }, why: 'Ton liegt außerhalb der Datei' },
    { what: 'a sound clock of one tick a second', file: aac, t: { ...a, timescale: 1 }, why: 'Zeitskala der Tonspur zu grob (1 pro Sekunde)' },
  ];
  for (const c of cases) {
    for (const acodec of ['aac', 'pcm']) {
      const got = await sound.clipSound(c.file, c.t, { acodec, arate: 48000, abits: 16 }, { now: false });
      assert.equal(got.mux, null, c.what);
      assert.equal(got.lost, c.why, c.what);
      // The WAV is made from the whole file where the track cannot be read (not in Node).
      if (acodec === 'pcm' && c.t.timescale === 1) assert.equal(got.wavLost, c.why, c.what);
      if (acodec === 'aac') assert.equal(got.wavLost, null, c.what);
    }
  }
});
