// The MP4/MOV reader of the decoding export, against ffprobe on files made by ffmpeg: sample
// offsets, sizes, decode and presentation times and key flags (B-frames, so composition
// offsets), edit lists, QuickTime files, fragmented files, 64-bit boxes, rotation; the frames
// the export keeps; PCM sound read from its chunks; the sound carried over; and the files it
// refuses.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

import { readMovie, matrixRotation, editWindow, boxesIn, hevcCodec, DemuxError } from '../../src/media/reader/index.js';
import { framePlan } from '../../src/export/video/frame-plan.js';
import { aacPassable, aacEdit } from '../../src/export/video/sound.js';
import { pcmSound } from '../../src/export/video/pcm-sound.js';
import { mp4Mux } from '../../src/export/mp4/mux.js';

const DIR = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-demux-'));
test.after(() => fs.rmSync(DIR, { recursive: true, force: true }));
const f = (n) => path.join(DIR, n);
const ff = (...a) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...a]);
const blob = (file) => new Blob([fs.readFileSync(file)]);
const movie = (file) => readMovie(blob(file));

// 2 s of 160x120 at 30 fps with B-frames, and 44.1 kHz AAC.
ff('-f', 'lavfi', '-i', 'testsrc2=size=160x120:rate=30:duration=2', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2:sample_rate=44100',
  '-c:v', 'libx264', '-g', '30', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-ac', '2', '-shortest', f('bf.mp4'));
ff('-i', f('bf.mp4'), '-c', 'copy', f('bf.mov'));
ff('-ss', '0.5', '-i', f('bf.mp4'), '-c', 'copy', '-an', f('cut.mp4'));
// Fragmented as screen recorders write it, with and without default-base-is-moof.
ff('-i', f('bf.mp4'), '-c', 'copy', '-movflags', 'frag_keyframe+empty_moov', f('frag.mp4'));
ff('-i', f('bf.mp4'), '-c', 'copy', '-movflags', 'frag_keyframe+empty_moov+default_base_moof', f('frag-moof.mp4'));

// ffprobe's packets of one stream in file order: [pts, dts, size, pos, key], times in the
// stream's timescale after the edit list's shift.
function packets(file, sel) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-select_streams', sel, '-show_entries', 'packet=pts,dts,size,pos,flags', '-of', 'csv=p=0', file]);
  return out.toString().trim().split('\n').filter((l) => l.trim()).map((l) => {
    const [pts, dts, size, pos, flags] = l.split(',');
    return [Number(pts), Number(dts), Number(size), Number(pos), flags.startsWith('K')];
  });
}

test('samples match ffprobe\'s packets, for MP4, QuickTime and fragmented files', async () => {
  for (const name of ['bf.mp4', 'bf.mov', 'frag.mp4', 'frag-moof.mp4']) {
    const m = await movie(f(name));
    const v = m.video;
    assert.equal(v.codec.slice(0, 7), 'avc1.64', name);
    assert.deepEqual([v.width, v.height, v.rotation, v.samples.length], [160, 120, 0, 60], name);
    // The composition offsets are real: presentation order differs from decode order.
    assert.ok(v.samples.some((s) => s.cts !== s.dts), name);
    const shift = Math.max(0, v.edit.start);
    assert.deepEqual(v.samples.map((s) => [s.cts - shift, s.dts - shift, s.size, s.offset, s.key]), packets(f(name), 'v:0'), name);
    const a = m.audio;
    assert.deepEqual([a.codec, a.ascRate, a.ascChannels, a.timescale], ['mp4a.40.2', 44100, 2, 44100], name);
    assert.deepEqual(a.samples.map((s) => [s.dts - Math.max(0, a.edit.start), s.size, s.offset]), packets(f(name), 'a:0').map((p) => [p[1], p[2], p[3]]), name);
  }
});

// The same file with a 64-bit mdat header and 64-bit chunk offsets (co64), rebuilt here.
function wideCopy(src) {
  const b = new Uint8Array(fs.readFileSync(src));
  const top = boxesIn(b);
  const CONT = new Set(['moov', 'trak', 'mdia', 'minf', 'stbl', 'edts', 'dinf']);
  const u32 = (v) => [(v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255];
  const box = (type, body) => Buffer.concat([Buffer.from(u32(8 + body.length)), Buffer.from(type, 'latin1'), Buffer.from(body)]);
  let moved = 0;
  const rebuild = (bx) => {
    if (CONT.has(bx.type)) return box(bx.type, Buffer.concat(boxesIn(bx.body).map(rebuild)));
    if (bx.type !== 'stco') return box(bx.type, bx.body);
    const dv = new DataView(bx.body.buffer, bx.body.byteOffset, bx.body.byteLength);
    const n = dv.getUint32(4);
    const out = Buffer.alloc(8 + n * 8);
    out.writeUInt32BE(n, 4);
    for (let i = 0; i < n; i++) out.writeBigUInt64BE(BigInt(dv.getUint32(8 + i * 4) + moved), 8 + i * 8);
    return box('co64', out);
  };
  const parts = [];
  for (const bx of top) {
    if (bx.type === 'mdat') {
      const head = Buffer.alloc(16);
      head.writeUInt32BE(1, 0);
      head.write('mdat', 4, 'latin1');
      head.writeBigUInt64BE(BigInt(16 + bx.body.length), 8);
      parts.push(head, Buffer.from(bx.body));
      moved = 8;
    } else parts.push(bx.type === 'moov' ? rebuild(bx) : box(bx.type, bx.body));
  }
  // ffmpeg puts moov after mdat, so the offsets are known when moov is written.
  assert.equal(top[top.length - 1].type, 'moov');
  const file = src.replace(/\.mp4$/, '-wide.mp4');
  fs.writeFileSync(file, Buffer.concat(parts));
  return file;
}

test('64-bit mdat and chunk offsets read the same samples, which ffprobe agrees with', async () => {
  const wide = wideCopy(f('bf.mp4'));
  const a = await movie(f('bf.mp4'));
  const b = await movie(wide);
  assert.deepEqual(b.video.samples, a.video.samples.map((s) => ({ ...s, offset: s.offset + 8 })));
  assert.deepEqual(b.video.samples.map((s) => s.offset), packets(wide, 'v:0').map((p) => p[3]));
});

test('the frames kept: every frame the player shows, once, in order, from the edit list', async () => {
  const whole = framePlan((await movie(f('bf.mp4'))).video);
  assert.equal(whole.count, 60);
  assert.deepEqual(whole.byOrder, Array.from({ length: 60 }, (_, i) => Math.floor((i * 1e6) / 30 + 0.5)));
  // Cut at 0.5 s without re-encoding: the file starts at the key frame before, and the edit
  // list skips the first 15 frames, which are decoded but not exported.
  const cut = framePlan((await movie(f('cut.mp4'))).video);
  // ffmpeg's decoder applies the edit list too: the frames it gives are the ones shown.
  const shown = execFileSync('ffmpeg', ['-v', 'error', '-i', f('cut.mp4'), '-f', 'framemd5', '-']).toString().split('\n').filter((l) => l.startsWith('0,')).length;
  assert.equal(cut.count, shown);
  assert.deepEqual(cut.byOrder.slice(0, 16), [...new Array(15).fill(null), 0]);
  assert.equal(cut.byOrder[cut.byOrder.length - 1], Math.floor(((shown - 1) * 1e6) / 30 + 0.5));

  // Synthetic tracks (timescale 30, one frame per tick, no reordering) against edit windows.
  const track = (n, edit) => ({ timescale: 30, edit, samples: Array.from({ length: n }, (_, i) => ({ cts: i, dts: i, dur: 1 })) });
  const cases = [
    { what: 'no edit list', edit: { delay: 0, start: 0, length: null }, want: [0, 33333, 66667, 100000] },
    { what: 'an empty edit of 0.5 s ahead', edit: { delay: 0.5, start: 0, length: null }, want: [500000, 533333, 566667, 600000] },
    { what: 'a window of two frames from the second', edit: { delay: 0, start: 1, length: 2 }, want: [null, 0, 33333, null] },
    { what: 'a start inside a frame keeps that frame, at 0', edit: { delay: 0, start: 1.5, length: null }, want: [null, 0, 16667, 50000] },
  ];
  for (const c of cases) assert.deepEqual(framePlan(track(4, c.edit)).byOrder, c.want, c.what);
});

test('edit lists: empty edits become a delay; several media segments or another rate are refused', () => {
  const cases = [
    { edits: [], want: { delay: 0, start: 0, length: null } },
    { edits: [{ duration: 1000, mediaTime: 1024, rate: 1 }], want: { delay: 0, start: 1024, length: 15360 } },
    { edits: [{ duration: 500, mediaTime: -1, rate: 1 }, { duration: 0, mediaTime: 0, rate: 1 }], want: { delay: 0.5, start: 0, length: null } },
    { edits: [{ duration: 500, mediaTime: 0, rate: 1 }, { duration: 500, mediaTime: 15360, rate: 1 }], want: null },
    { edits: [{ duration: 1000, mediaTime: 0, rate: 2 }], want: null },
  ];
  for (const c of cases) assert.deepEqual(editWindow(c.edits, 1000, 15360), c.want, JSON.stringify(c.edits));
});

test('rotation: ffmpeg\'s display matrices, and matrices that are no quarter turn', async () => {
  // ffmpeg's "rotate" tag turns counter-clockwise; the reader counts clockwise.
  for (const [tag, want] of [[0, 0], [90, 270], [180, 180], [270, 90]]) {
    ff('-i', f('cut.mp4'), '-c', 'copy', '-metadata:s:v:0', `rotate=${tag}`, f(`rot${tag}.mp4`));
    assert.equal((await movie(f(`rot${tag}.mp4`))).video.rotation, want, `rotate=${tag}`);
    // ffmpeg's own upright picture has the sides the rotation gives.
    const size = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=width,height', '-of', 'csv=p=0', f(`rot${tag}.mp4`)]).toString().trim();
    assert.equal(size.split(',').slice(0, 2).join(','), '160,120');
  }
  const one = 0x10000;
  assert.equal(matrixRotation([-one, 0, 0, 0, one, 0, 0, 0, 0x40000000]), null, 'mirrored');
  assert.equal(matrixRotation([one, one, 0, 0, one, 0, 0, 0, 0x40000000]), null, 'sheared');
});

test('HEVC codec texts from the configuration record', () => {
  // Main profile, compatibility flags 0x60000000 (profiles 1 and 2), level 93 (3.1), main tier,
  // one constraint byte 0x90; and Main 10 in the high tier at level 150.
  const rec = (b1, compat, cons, level) => Uint8Array.from([1, b1, ...compat, ...cons, level]);
  assert.equal(hevcCodec('hvc1', rec(0x01, [0x60, 0, 0, 0], [0x90, 0, 0, 0, 0, 0], 93)), 'hvc1.1.6.L93.90');
  assert.equal(hevcCodec('hev1', rec(0x22, [0x20, 0, 0, 0], [0, 0, 0, 0, 0, 0], 150)), 'hev1.2.4.H150');
});

test('files the reader refuses: not MP4, damaged', async () => {
  ff('-f', 'lavfi', '-i', 'testsrc2=size=160x120:rate=30:duration=1', '-c:v', 'libvpx', f('clip.webm'));
  const whole = fs.readFileSync(f('bf.mp4'));
  const cases = [
    ['WebM', blob(f('clip.webm')), /Kein MP4/],
    ['cut off inside moov', new Blob([whole.subarray(0, whole.length - 100)]), /moov/],
    ['no moov at all', new Blob([whole.subarray(0, 32)]), /moov/],
    ['empty', new Blob([]), /moov/],
  ];
  for (const [what, file, msg] of cases) {
    await assert.rejects(readMovie(file), (e) => e instanceof DemuxError && msg.test(e.message), what);
  }
});

test('PCM sound in QuickTime files is read from its chunks as ffmpeg decodes it', async () => {
  const codings = [['pcm_s16le', 'sowt'], ['pcm_s16be', 'twos'], ['pcm_s24le', 'in24'], ['pcm_s32be', 'in32'], ['pcm_f32le', 'fl32'], ['pcm_f64be', 'fl64'], ['pcm_u8', 'raw ']];
  const cases = codings.map(([codec, tag]) => ({ codec, tag, rate: 44100, ch: 2, make: (file) => ff('-i', f('bf.mp4'), '-c:v', 'copy', '-c:a', codec, file) }));
  // Six channels at 96 kHz: QuickTime's version 2 description ("lpcm").
  cases.push({
    codec: 'pcm_s24le', tag: 'lpcm', rate: 96000, ch: 6,
    make: (file) => ff('-i', f('bf.mp4'), '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1:sample_rate=96000', '-filter_complex', '[1:a]pan=5.1|c0=c0|c1=0.5*c0|c2=0.3*c0|c3=0.2*c0|c4=0.1*c0|c5=0.05*c0[a]',
      '-map', '0:v', '-map', '[a]', '-c:v', 'copy', '-c:a', 'pcm_s24le', file),
  });
  for (const { codec, tag, rate, ch, make } of cases) {
    const file = f(`${codec}-${tag.trim()}.mov`);
    make(file);
    const a = (await movie(file)).audio;
    assert.equal(a.format, tag, codec);
    // One record per chunk: ffmpeg writes a few dozen for these clips.
    assert.ok(a.samples.length < 100, `${codec}: ${a.samples.length} records`);
    const got = await pcmSound(blob(file), a, {});
    const want = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-map', 'a:0', '-f', 'f32le', '-'], { maxBuffer: 1 << 26 });
    const ref = new Float32Array(want.buffer, want.byteOffset, want.length / 4);
    assert.deepEqual([got.rate, got.channels.length], [rate, ch], tag);
    assert.equal(got.channels[0].length, ref.length / ch, codec);
    let worst = 0;
    for (let i = 0; i < ref.length; i++) worst = Math.max(worst, Math.abs(ref[i] - got.channels[i % ch][Math.floor(i / ch)]));
    assert.equal(worst, 0, codec);
  }
});

test('AAC is carried over with its priming and length as an edit list, which ffprobe reads', async () => {
  const m = await movie(f('bf.mp4'));
  const a = m.audio;
  assert.ok(aacPassable(a));
  assert.deepEqual(aacEdit(a), { lead: 0, skip: 1024, length: 88200 });
  assert.ok(!aacPassable({ ...a, codec: 'mp4a.40.5' }), 'HE-AAC');
  assert.ok(!aacPassable({ ...a, timescale: 48000 }), 'another clock');
  assert.ok(aacPassable({ ...a, edit: { delay: 0.1, start: 0, length: null } }), 'delayed: an empty edit ahead');
  // A frame that lasts longer (as fragments stretch the first one) keeps its duration; one
  // that lasts nothing has no place.
  assert.ok(aacPassable({ ...a, samples: a.samples.map((s, i) => (i === 3 ? { ...s, dur: 2048 } : s)) }), 'a long frame');
  assert.ok(!aacPassable({ ...a, samples: a.samples.map((s, i) => (i === 3 ? { ...s, dur: 0 } : s)) }), 'a frame without duration');

  // The source's own samples into the writer beside stand-in video frames.
  const bytes = fs.readFileSync(f('bf.mp4'));
  const audio = { rate: a.timescale, ch: 2, asc: a.asc, edit: aacEdit(a), samples: a.samples.map((s) => bytes.subarray(s.offset, s.offset + s.size)) };
  const v = m.video;
  const video = { w: 160, h: 120, avcC: v.description, samples: v.samples.map((s) => ({ data: bytes.subarray(s.offset, s.offset + s.size), ts: Math.round((s.dts * 1e6) / v.timescale), key: s.key })) };
  const out = f('muxed.mp4');
  fs.writeFileSync(out, Buffer.from(await mp4Mux(video, audio).arrayBuffer()));
  const dur = (file) => Number(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'a:0', '-show_entries', 'stream=duration', '-of', 'csv=p=0', file]).toString());
  assert.ok(Math.abs(dur(out) - dur(f('bf.mp4'))) <= 1024 / 44100, `${dur(out)} against ${dur(f('bf.mp4'))}`);
  // The decoded sound is the source's, sample for sample.
  const pcm = (file) => execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-map', 'a:0', '-f', 's16le', '-']);
  assert.ok(pcm(out).equals(pcm(f('bf.mp4'))));
});
