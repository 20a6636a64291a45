// The MP4 and WAV writers checked by independent tools. An H.264 + AAC clip made by ffmpeg is
// taken apart with the tests' MP4 reader, its samples written again by mp4Mux, and ffprobe and
// ffmpeg read the result: same frame count, both streams, no decoding error, the same decoded
// pictures. WAVs from the encoder read back with soxi and ffmpeg at their rate, channels,
// format and sample values.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { mp4Mux } from '../../src/export/mp4/mux.js';
import { wavBytes } from '../../src/export/wav/encode.js';
import * as R from '../fixtures/mp4-reader.js';

const missing = (tool) => spawnSync(tool, ['-h'], { stdio: 'ignore' }).error ? `${tool} is not installed` : '';
function run(tool, args) {
  const r = spawnSync(tool, args, { maxBuffer: 256 << 20 });
  assert.equal(r.status, 0, `${tool} ${args.join(' ')}\n${r.stderr}`);
  return r;
}
const tmp = () => fs.mkdtempSync(path.join(os.tmpdir(), 'zl-export-tools-'));

// The video and sound of an MP4 as mp4Mux's input, read with the tests' MP4 reader.
function takeApart(file) {
  const b = new Uint8Array(fs.readFileSync(file));
  const moov = R.readBoxes(b).find((x) => x.type === 'moov');
  const out = {};
  for (const trak of moov.kids.filter((k) => k.type === 'trak')) {
    const t = R.track(trak);
    const data = (s) => b.slice(s.offset, s.offset + s.size);
    const stsd = 'mdia/minf/stbl/stsd/';
    if (t.handler === 'vide') {
      const avc1 = R.find(trak, stsd + 'avc1');
      out.V = {
        w: R.u16(avc1.body, 24),
        h: R.u16(avc1.body, 26),
        avcC: Uint8Array.from(R.find(avc1, 'avcC').body),
        samples: R.samplesOf(t).map((s) => ({ data: data(s), ts: Math.round((s.dts * 1e6) / t.timescale), key: s.key })),
      };
    } else if (t.handler === 'soun') {
      const mp4a = R.find(trak, stsd + 'mp4a');
      out.A = { rate: t.timescale, ch: R.u16(mp4a.body, 16), asc: R.ascOf(R.find(mp4a, 'esds')), samples: R.samplesOf(t).map(data) };
    }
  }
  return out;
}

const probe = (file) => JSON.parse(run('ffprobe', ['-v', 'error', '-count_frames', '-show_entries',
  'stream=codec_name,codec_type,width,height,sample_rate,channels,nb_read_frames,avg_frame_rate,duration', '-of', 'json', file]).stdout).streams;
const pictureHashes = (file) => run('ffmpeg', ['-v', 'error', '-i', file, '-map', '0:v', '-f', 'framemd5', '-'])
  .stdout.toString().split('\n').filter((l) => l && !l.startsWith('#')).map((l) => l.split(',').pop().trim());

test('an ffmpeg H.264 + AAC clip written again by mp4Mux reads back the same', async (t) => {
  const why = missing('ffmpeg') || missing('ffprobe');
  if (why) return t.skip(why);
  const dir = tmp();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const src = path.join(dir, 'source.mp4');
  run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=30:duration=2', '-f', 'lavfi',
    '-i', 'sine=frequency=440:sample_rate=48000:duration=2', '-c:v', 'libx264', '-bf', '0', '-g', '24', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-ac', '2', '-b:a', '128k', src]);
  const { V, A } = takeApart(src);
  assert.ok(V.samples.filter((s) => s.key).length >= 3, 'the source has several key frames');
  const sourceVideo = probe(src).find((s) => s.codec_type === 'video');
  const sourcePictures = pictureHashes(src);
  assert.equal(sourcePictures.length, V.samples.length);

  for (const sound of [A, undefined]) {
    const out = path.join(dir, sound ? 'with-sound.mp4' : 'without-sound.mp4');
    fs.writeFileSync(out, Buffer.from(await mp4Mux(V, sound).arrayBuffer()));
    const streams = probe(out);
    const want = [{ codec_name: 'h264', codec_type: 'video', width: 320, height: 240, avg_frame_rate: '30/1', duration: '2.000000',
      nb_read_frames: sourceVideo.nb_read_frames }];
    if (sound) {
      want.push({ codec_name: 'aac', codec_type: 'audio', sample_rate: '48000', channels: 2, avg_frame_rate: '0/0',
        duration: (A.samples.length * 1024 / 48000).toFixed(6), nb_read_frames: String(A.samples.length) });
    }
    assert.deepEqual(streams, want, out);
    const decode = run('ffmpeg', ['-v', 'error', '-xerror', '-i', out, '-f', 'null', '-']);
    assert.equal(decode.stderr.toString(), '', out);
    assert.deepEqual(pictureHashes(out), sourcePictures, out);
  }
});

// A sine per channel, one frequency each, at a level that reaches full scale and beyond.
const tone = (frames, rate, hz) => Float32Array.from({ length: frames }, (_, i) => 1.1 * Math.sin((2 * Math.PI * hz * i) / rate));

test('WAVs from the encoder read back with soxi and ffmpeg', (t) => {
  const why = missing('ffmpeg') || missing('ffprobe') || missing('soxi');
  if (why) return t.skip(why);
  const dir = tmp();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const cases = [
    // ch, rate, bits, ffmpeg's codec, largest read-back error (ffmpeg scales integers by 2^(bits-1),
    // we by 2^(bits-1) - 1: two steps of slack)
    [2, 48000, 24, 'pcm_s24le', 2 / 8388607],
    [2, 44100, 16, 'pcm_s16le', 2 / 32767],
    [1, 96000, 32, 'pcm_f32le', 0],
    [1, 48000, 16, 'pcm_s16le', 2 / 32767],
  ];
  for (const [ch, rate, bits, codec, tolerance] of cases) {
    const frames = Math.round(rate * 0.25);
    const channels = Array.from({ length: ch }, (_, c) => tone(frames, rate, 440 * (c + 1)));
    const file = path.join(dir, `${ch}-${rate}-${bits}.wav`);
    fs.writeFileSync(file, wavBytes(channels, rate, bits));
    const label = path.basename(file);

    const soxi = (flag) => run('soxi', [flag, file]).stdout.toString().trim();
    assert.deepEqual([soxi('-r'), soxi('-c'), soxi('-b'), soxi('-s')], [String(rate), String(ch), String(bits), String(frames)], label);
    const [stream] = JSON.parse(run('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name,sample_rate,channels,duration_ts',
      '-of', 'json', file]).stdout).streams;
    assert.deepEqual(stream, { codec_name: codec, sample_rate: String(rate), channels: ch, duration_ts: frames }, label);

    const raw = run('ffmpeg', ['-v', 'error', '-i', file, '-f', 'f32le', '-c:a', 'pcm_f32le', '-']).stdout;
    const back = new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
    assert.equal(back.length, frames * ch, label);
    let worst = 0;
    for (let i = 0; i < frames; i++) {
      for (let c = 0; c < ch; c++) {
        const s = Math.max(-1, Math.min(1, channels[c][i]));
        worst = Math.max(worst, Math.abs(back[i * ch + c] - s));
      }
    }
    assert.ok(worst <= tolerance, `${label}: read-back error ${worst}`);
  }
});
