// Clips exported frame-exact in the whole Lab page in headless Chromium: each source frame
// carries its number (fixtures/numbered-clip.js), and the exported MP4 must hold every number
// the player would show once, in order: a clip with B-frames and sound, a portrait clip with a
// rotation in its file, and a clip cut with an edit list. The sound track lasts as long as the
// source's, within one AAC frame, and the WAV beside the clip holds the source's decoded sound.
// Small clips: Chromium's software upload of a frame costs about 0.4 s at 1080p.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { CHOOSER_MS, openLab } from './harness.js';
import { numberedClip, readNumbers, streamDuration, decodedSound } from '../fixtures/numbered-clip.js';

const KEY = 'zandorlab.v1';
const range = (a, b) => Array.from({ length: b - a }, (_, i) => a + i);

function streams(file) {
  return JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,width,height', '-of', 'json', file])).streams
    .map((s) => (s.codec_type === 'video' ? `video ${s.width}x${s.height}` : s.codec_type));
}

test('every frame once, in order, with the sound of the file', { timeout: 300000 }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-clip-frames-'));
  const clips = path.join(dir, 'clips');
  fs.mkdirSync(clips);
  const f = (n) => path.join(clips, n);
  numberedClip(f('ton.mp4'), { sound: true });
  numberedClip(f('hoch.mp4'), { rotate: 90, seconds: 1 });
  const whole = numberedClip(path.join(dir, 'whole.mp4'), { seconds: 2, bframes: false });
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-ss', '0.5', '-i', whole, '-c', 'copy', f('schnitt.mp4')]);
  const lab = await openLab({ storage: { [KEY]: JSON.stringify({ material: 'video' }) } });
  t.after(async () => {
    await lab.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const { page } = lab;

  await page.evaluate(() => {
    delete window.showDirectoryPicker;
    delete Window.prototype.showDirectoryPicker;
  });
  const chooser = page.waitForEvent('filechooser', { timeout: CHOOSER_MS });
  await page.evaluate(() => send('pick', { material: S.material }));
  await (await chooser).setFiles(clips);
  await page.waitForFunction(() => ITEMS.length === 3 && ITEMS.every((x) => x.after), null, { timeout: 60000 });
  await page.evaluate(() => {
    Object.assign(S.ex, { acodec: 'pcm', arate: 48000, abits: 32, res: 'orig' });
    window.showDirectoryPicker = () => navigator.storage.getDirectory();
  });
  await page.click('[data-act="apply"]');
  await page.waitForFunction(() => !BUSY, null, { timeout: 240000 });
  const files = await page.evaluate(async () => {
    const out = {};
    for await (const h of (await navigator.storage.getDirectory()).values()) {
      out[h.name] = Array.from(new Uint8Array(await (await h.getFile()).arrayBuffer()));
    }
    return out;
  });
  for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), Buffer.from(bytes));
  const out = (n) => path.join(dir, n);
  // The portrait clip has no sound: no WAV for it.
  assert.deepEqual(Object.keys(files).sort(), ['hoch_ZandorLab.mp4', 'schnitt_ZandorLab.mp4', 'ton_ZandorLab.mp4', 'ton_ZandorLab.wav']);

  await t.test('a clip with B-frames: 60 of 60 frames in order, AAC carried over', () => {
    assert.deepEqual(streams(out('ton_ZandorLab.mp4')), ['video 320x180', 'audio']);
    assert.deepEqual(readNumbers(out('ton_ZandorLab.mp4')), range(0, 60));
    const d = streamDuration(out('ton_ZandorLab.mp4'), 'a');
    const want = streamDuration(f('ton.mp4'), 'a');
    assert.ok(Math.abs(d - want) <= 1024 / 48000, `sound ${d} s against ${want} s`);
    execFileSync('ffmpeg', ['-v', 'error', '-xerror', '-i', out('ton_ZandorLab.mp4'), '-f', 'null', '-']);
  });

  await t.test('the WAV holds the source\'s decoded sound, sample for sample', () => {
    const wav = decodedSound(out('ton_ZandorLab.wav'));
    const src = decodedSound(f('ton.mp4'));
    // 2 s of stereo: the edit list's length. ffmpeg skips the priming as the WAV does but
    // keeps the last frame's padding, which the edit list cuts.
    assert.equal(wav.length, 2 * 48000 * 2);
    assert.ok(src.length >= wav.length && src.length - wav.length < 2 * 1024, `${src.length} decoded by ffmpeg`);
    let worst = 0;
    for (let i = 0; i < wav.length; i++) worst = Math.max(worst, Math.abs(wav[i] - src[i]));
    // Two AAC decoders (the page's and ffmpeg's) may differ in the last bits.
    assert.ok(worst < 1e-3, `largest difference ${worst}`);
  });

  await t.test('a portrait clip is turned as ffmpeg turns it, every frame', () => {
    assert.deepEqual(streams(out('hoch_ZandorLab.mp4')), ['video 180x320']);
    const upright = readNumbers(f('hoch.mp4'), 'y');
    assert.equal(upright.length, 30);
    assert.deepEqual(readNumbers(out('hoch_ZandorLab.mp4'), 'y'), upright);
  });

  await t.test('a clip cut by an edit list starts where the player starts', () => {
    const shown = readNumbers(f('schnitt.mp4'));
    assert.equal(shown[0], 15);
    assert.deepEqual(readNumbers(out('schnitt_ZandorLab.mp4')), shown);
  });
  assert.deepEqual(lab.errors, []);
});
