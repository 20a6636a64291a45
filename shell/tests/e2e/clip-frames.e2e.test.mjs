// Clips exported frame-exact in the program's own window: a 1080p clip with sound and a
// portrait clip with a rotation in its file, whose every frame carries its number, are loaded
// from a folder and exported into one. The MP4s hold every number once, in order, and no black
// frame (the reader checks each frame's grey margin; the portrait turned as ffmpeg turns it),
// the sound lasts as long as the source's within one AAC frame, and the WAV holds the source's
// decoded sound. ZL_E2E_SHOTS=DIR keeps screenshots.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

import { withApp, freshHome, shootEvery } from './x11.mjs';
import { upstream, clickWhenArmed } from './upstream.mjs';
import { numberedClip, readNumbers, streamDuration, decodedSound } from '../../../lab/test/fixtures/numbered-clip.js';

const range = (a, b) => Array.from({ length: b - a }, (_, i) => a + i);

test('a 1080p clip and a portrait clip export every frame with their sound', { timeout: 600000 }, async () => {
  const fresh = freshHome();
  const { home } = fresh;
  const input = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-e2e-frames-'));
  numberedClip(path.join(input, 'zahlen.mp4'), { w: 1920, h: 1080, seconds: 3, sound: true });
  numberedClip(path.join(input, 'hoch.mp4'), { w: 640, h: 360, seconds: 1, rotate: 90 });
  const target = path.join(home, 'Ausgabe');
  fs.mkdirSync(target);
  const answers = path.join(home, 'answers.json');
  fs.writeFileSync(answers, JSON.stringify({ answers: { 'zandorlab-in': input, 'zandorlab-export': target } }));
  const exportPlan = [{ material: 'video', folder: true, files: ['hoch.mp4', 'zahlen.mp4'], ex: { acodec: 'pcm', arate: 48000, abits: 32, res: 'orig' } }];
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

async function checkExport(up, input, target) {
  const res = await up.wait('export', 500000);
  assert.deepEqual(res.errors, []);
  const [b] = res.batches;
  assert.equal(b.failed, undefined, JSON.stringify(b));
  assert.equal(b.toast, 'Fertig · 3 Dateien im gewählten Ordner', b.toasts.join(' | '));
  assert.deepEqual(fs.readdirSync(target).sort(), ['hoch_ZandorLab.mp4', 'zahlen_ZandorLab.mp4', 'zahlen_ZandorLab.wav']);

  const out = path.join(target, 'zahlen_ZandorLab.mp4');
  assert.deepEqual(readNumbers(out), range(0, 90));
  const d = streamDuration(out, 'a');
  const want = streamDuration(path.join(input, 'zahlen.mp4'), 'a');
  assert.ok(Math.abs(d - want) <= 1024 / 48000, `sound ${d} s against ${want} s`);
  execFileSync('ffmpeg', ['-v', 'error', '-xerror', '-i', out, '-f', 'null', '-']);

  const wav = decodedSound(path.join(target, 'zahlen_ZandorLab.wav'));
  const src = decodedSound(path.join(input, 'zahlen.mp4'));
  assert.equal(wav.length, 3 * 48000 * 2);
  let worst = 0;
  for (let i = 0; i < wav.length; i++) worst = Math.max(worst, Math.abs(wav[i] - src[i]));
  assert.ok(worst < 1e-3, `largest difference from ffmpeg's decoding ${worst}`);

  const portrait = path.join(target, 'hoch_ZandorLab.mp4');
  assert.deepEqual(readNumbers(path.join(input, 'hoch.mp4'), 'y'), range(0, 30));
  assert.deepEqual(readNumbers(portrait, 'y'), range(0, 30));
}
