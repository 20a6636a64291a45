// Clips exported frame-exact in the program's own window: a 1080p clip with sound, a portrait
// clip with a rotation in its file, a camera's .mov with PCM sound, a fragmented MP4 as screen
// recorders write it, a clip with mono 44.1 kHz sound that starts half a second after the
// picture, and a 59.94 fps clip, whose every frame carries its number, are loaded from a folder
// and exported into one. The MP4s hold every number once, in order, and no black frame (the
// reader checks each frame's grey margin; the portrait turned as ffmpeg turns it), the sound
// lasts as long as the source's within one AAC frame and starts where the source's starts, the
// WAVs hold the sources' decoded sound (silence first where the sound starts late), the
// 59.94 fps picture lasts exactly as long as the source's, and no message but the closing one
// shows. ZL_E2E_SHOTS=DIR keeps screenshots.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

import { withApp, freshHome, shootEvery, tempDir } from './x11.mjs';
import { upstream, clickWhenArmed } from './upstream.mjs';
import { numberedClip, readNumbers, streamDuration, decodedSound } from '../../../lab/test/fixtures/numbered-clip.js';

const range = (a, b) => Array.from({ length: b - a }, (_, i) => a + i);
const remux = (from, to, ...args) => execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', from, ...args, to]);

// Clips with sound beside the 1080p one, each made from a numbered clip: its name, its frames,
// and how ffmpeg turns the numbered MP4 into it.
const MORE = [
  { name: 'kamera.mov', frames: 60, make: (src, out) => remux(src, out, '-c:v', 'copy', '-c:a', 'pcm_s16le') },
  { name: 'stueck.mp4', frames: 60, make: (src, out) => remux(src, out, '-c', 'copy', '-movflags', 'frag_keyframe+empty_moov') },
];

test('a 1080p clip, a portrait clip, a camera\'s .mov with PCM sound, a fragmented MP4, a late mono sound and 59.94 fps export every frame with their sound in place', { timeout: 600000 }, async () => {
  const fresh = freshHome();
  const { home } = fresh;
  const input = tempDir('frames-');
  numberedClip(path.join(input, 'zahlen.mp4'), { w: 1920, h: 1080, seconds: 3, sound: true });
  numberedClip(path.join(input, 'hoch.mp4'), { w: 640, h: 360, seconds: 1, rotate: 90 });
  const small = numberedClip(`${input}-klein.mp4`, { w: 640, h: 360, seconds: 2, sound: true });
  for (const c of MORE) c.make(small, path.join(input, c.name));
  fs.rmSync(small);
  numberedClip(path.join(input, 'mono.mp4'), { seconds: 2, sound: true, soundRate: 44100, soundChannels: 1, soundDelay: 0.5 });
  numberedClip(path.join(input, 'ntsc.mp4'), { seconds: 2, fps: '60000/1001' });
  const target = path.join(home, 'Ausgabe');
  fs.mkdirSync(target);
  const answers = path.join(home, 'answers.json');
  fs.writeFileSync(answers, JSON.stringify({ answers: { 'zandorlab-in': input, 'zandorlab-export': target } }));
  const exportPlan = [{ material: 'video', folder: true, files: ['hoch.mp4', ...MORE.map((c) => c.name), 'mono.mp4', 'ntsc.mp4', 'zahlen.mp4'], ex: { acodec: 'pcm', arate: 48000, abits: 32, res: 'orig' } }];
  const up = await upstream({ scenario: 'zandor-lab/e2e.html?export', exportPlan });
  try {
    await withApp({ server: up.server, home: fresh, env: { ZL_E2E_FOLDERS: answers } }, async ({ display, window, app }) => {
      const id = await window();
      const stopClicking = clickWhenArmed(up, display, id, app);
      const stopShooting = process.env.ZL_E2E_SHOTS ? shootEvery(display, id, process.env.ZL_E2E_SHOTS, 'clip-frames', 3000) : null;
      try {
        await checkExport(up, input, target);
      } finally {
        stopClicking();
        if (stopShooting) await stopShooting().catch(() => {});
      }
    });
  } finally {
    fs.rmSync(input, { recursive: true, force: true });
  }
});

// The WAV holds the source's sound as ffmpeg decodes it (and `length` values, when given).
function sameSound(wavFile, source, length) {
  const wav = decodedSound(wavFile);
  const src = decodedSound(source);
  assert.equal(wav.length, length || src.length, wavFile);
  let worst = 0;
  for (let i = 0; i < wav.length; i++) worst = Math.max(worst, Math.abs(wav[i] - src[i]));
  assert.ok(worst < 1e-3, `${wavFile}: largest difference from ffmpeg's decoding ${worst}`);
}

async function checkExport(up, input, target) {
  const res = await up.wait('export', 500000);
  assert.deepEqual(res.errors, []);
  const [b] = res.batches;
  assert.equal(b.failed, undefined, JSON.stringify(b));
  assert.equal(b.toast, 'Fertig · 10 Dateien im gewählten Ordner', b.toasts.join(' | '));
  // Nothing else was said meanwhile (no picture of the large view that failed to seek).
  assert.deepEqual(b.toasts, [b.toast]);
  const written = ['hoch_ZandorLab.mp4', ...MORE.flatMap((c) => [`${c.name.replace(/\.\w+$/, '')}_ZandorLab.mp4`, `${c.name.replace(/\.\w+$/, '')}_ZandorLab.wav`]),
    'mono_ZandorLab.mp4', 'mono_ZandorLab.wav', 'ntsc_ZandorLab.mp4', 'zahlen_ZandorLab.mp4', 'zahlen_ZandorLab.wav'];
  assert.deepEqual(fs.readdirSync(target).sort(), written.sort());

  const out = path.join(target, 'zahlen_ZandorLab.mp4');
  assert.deepEqual(readNumbers(out), range(0, 90));
  const d = streamDuration(out, 'a');
  const want = streamDuration(path.join(input, 'zahlen.mp4'), 'a');
  assert.ok(Math.abs(d - want) <= 1024 / 48000, `sound ${d} s against ${want} s`);
  execFileSync('ffmpeg', ['-v', 'error', '-xerror', '-i', out, '-f', 'null', '-']);

  sameSound(path.join(target, 'zahlen_ZandorLab.wav'), path.join(input, 'zahlen.mp4'), 3 * 48000 * 2);

  // The PCM sound is read as it is, the fragments are followed: every frame, and the sound.
  for (const c of MORE) {
    const stem = c.name.replace(/\.\w+$/, '');
    const mp4 = path.join(target, `${stem}_ZandorLab.mp4`);
    const src = path.join(input, c.name);
    // Every number once, in order, and the picture starting when the source's does: ffmpeg's
    // fragments start the picture after its B-frame delay, which ffmpeg shows as the first
    // frame held, in the source and in the export alike.
    const shown = readNumbers(mp4);
    assert.deepEqual(shown.filter((n, i) => n !== shown[i - 1]), range(0, c.frames), c.name);
    assert.deepEqual(shown, readNumbers(src), c.name);
    // As long as the source's: ffmpeg's fragments stretch the first AAC packet over the
    // picture's B-frame delay, and the samples are carried over with that timing.
    const sd = streamDuration(mp4, 'a');
    const sw = streamDuration(src, 'a');
    assert.ok(Math.abs(sd - sw) <= 1024 / 48000, `${c.name}: sound ${sd} s against ${sw} s`);
    execFileSync('ffmpeg', ['-v', 'error', '-xerror', '-i', mp4, '-f', 'null', '-']);
    sameSound(path.join(target, `${stem}_ZandorLab.wav`), src);
  }

  const portrait = path.join(target, 'hoch_ZandorLab.mp4');
  assert.deepEqual(readNumbers(path.join(input, 'hoch.mp4'), 'y'), range(0, 30));
  assert.deepEqual(readNumbers(portrait, 'y'), range(0, 30));

  checkLateMono(path.join(input, 'mono.mp4'), path.join(target, 'mono_ZandorLab.mp4'), path.join(target, 'mono_ZandorLab.wav'));

  // Durations that 90 kHz cannot hold are written on the source's own clock: not a tick lost.
  const ntsc = path.join(target, 'ntsc_ZandorLab.mp4');
  assert.deepEqual(readNumbers(ntsc), range(0, 120));
  assert.deepEqual(streams(ntsc).video, streams(path.join(input, 'ntsc.mp4')).video);
}

// ffprobe's start and duration of each stream, as the text it prints.
function streams(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,start_time,duration', '-of', 'csv=p=0', file]);
  return Object.fromEntries(out.toString().trim().split('\n').map((l) => {
    const [type, start, duration] = l.split(',');
    return [type, { start, duration }];
  }));
}

// Where the sound first rises above silence, in seconds from the start of `samples` (one channel).
const firstSound = (samples, rate) => samples.findIndex((v) => Math.abs(v) > 0.01) / rate;

// The mono sound starts as late in the MP4 (carried over with an empty edit) and in the WAV
// (silence ahead of the decoded sound) as in the source, and the picture keeps every number.
function checkLateMono(src, out, wav) {
  assert.deepEqual(readNumbers(out), range(0, 60));
  const [want, got] = [streams(src), streams(out)];
  assert.equal(got.video.start, want.video.start);
  assert.equal(got.audio.start, want.audio.start);
  assert.ok(Number(want.audio.start) > 0.4, `the source's sound starts at ${want.audio.start} s`);
  const info = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=channels,sample_rate', '-of', 'csv=p=0', wav]).toString().trim();
  assert.equal(info, '48000,1');
  // The source's sound from its own start, against the WAV from the picture's start.
  const at = Number(want.audio.start) + firstSound(decodedSound(src), 44100);
  const heard = firstSound(decodedSound(wav), 48000);
  assert.ok(Math.abs(heard - at) < 0.002, `the WAV's sound starts at ${heard} s, the source's at ${at} s`);
}
