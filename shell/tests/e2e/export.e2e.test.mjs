// Export in the program's own window: "Anwenden" on photos, then on a clip with sound, writes
// the files into the chosen folder: photos at full size, an MP4 with H.264 and AAC tracks and
// the WAV beside it; nothing goes to the download folder. The choosers are answered from a file. ZL_E2E_SHOTS=DIR keeps screenshots of the window during the run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

import { withApp, freshHome, grab, sleep, tempDir } from './x11.mjs';
import { upstream, clickWhenArmed } from './upstream.mjs';

function fixtures(dir) {
  const f = (n) => path.join(dir, n);
  execFileSync('convert', ['-size', '1200x800', 'gradient:skyblue-darkgreen', f('a.jpg')]);
  execFileSync('convert', ['-seed', '5', '-size', '900x600', 'plasma:fractal', f('b.png')]);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=30:duration=2',
    '-f', 'lavfi', '-i', 'sine=frequency=330:duration=2:sample_rate=48000', '-ac', '2', '-c:v', 'libx264', '-bf', '0',
    '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', f('clip.mp4')]);
  return { 'a.jpg': f('a.jpg'), 'b.png': f('b.png'), 'clip.mp4': f('clip.mp4') };
}

function streams(file) {
  return JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries',
    'stream=codec_type,codec_name,width,height,sample_rate,channels', '-of', 'json', file])).streams;
}

test('"Anwenden" on photos and on a clip with sound writes the files into the chosen folder', { timeout: 600000 }, async () => {
  const fresh = freshHome();
  const { home, env } = fresh;
  // One folder of fixtures for both batches: the Lab keeps the files of the current material.
  const input = tempDir('export-');
  const files = fixtures(input);
  const target = path.join(home, 'Ausgabe');
  fs.mkdirSync(target);
  const answers = path.join(home, 'answers.json');
  fs.writeFileSync(answers, JSON.stringify({ answers: { 'zandorlab-in': input, 'zandorlab-export': target } }));
  const exportPlan = [
    { material: 'photo', folder: true, files: ['a.jpg', 'b.png'], ex: { pfmt: 'jpg', quality: 90 } },
    { material: 'video', folder: true, files: ['clip.mp4'], ex: { acodec: 'pcm', arate: 48000, abits: 24, res: 'orig' } },
  ];
  const up = await upstream({ scenario: 'zandor-lab/e2e.html?export', exportPlan, files });
  const shots = process.env.ZL_E2E_SHOTS;
  let shooting = !!shots;
  let stopClicking = () => {};
  await withApp({ server: up.server, home: fresh, env: { ZL_E2E_FOLDERS: answers } }, async ({ display, window }) => {
    try {
      const id = await window();
      stopClicking = clickWhenArmed(up, display, id);
      const shooter = (async () => {
        for (let k = 0; shooting; k++) {
          const img = await grab(display, id).catch(() => null);
          if (img) execFileSync('convert', ['ppm:-', path.join(shots, `export-${String(k).padStart(3, '0')}.png`)], { input: img.buf });
          await sleep(1500);
        }
      })();
      const res = await up.wait('export', 500000);
      shooting = false;
      await shooter;
      if (shots) {
        // The window at rest after the last export.
        await sleep(2000);
        execFileSync('convert', ['ppm:-', path.join(shots, 'export-final.png')], { input: (await grab(display, id)).buf });
      }
      assert.deepEqual(res.errors, []);
      const [photos, clip] = res.batches;
      assert.equal(clip.failed, undefined);
      delete photos.ms;
      delete photos.toasts;
      // Both photos loaded, so the load said nothing once it was done.
      assert.equal(photos.loaded.toast, null);
      delete photos.loaded;
      assert.deepEqual(photos, { labels: ['1 / 2', '1 / 2', '2 / 2', '2 / 2'], busy: true, toast: 'Fertig · 2 Dateien im gewählten Ordner' });
      assert.equal(clip.toast, 'Fertig · 2 Dateien im gewählten Ordner', clip.toasts.join(' | '));
      assert.ok(clip.busy);
      assert.ok(clip.labels.some((l) => /^1 \/ 1 · \d+ %$/.test(l)), clip.labels.join('|'));

      // Every file under its final name, no temporary file left, nothing downloaded.
      const out = target;
      assert.deepEqual(fs.readdirSync(out).sort(), ['a_ZandorLab.jpg', 'b_ZandorLab.jpg', 'clip_ZandorLab.mp4', 'clip_ZandorLab.wav']);
      assert.ok(!fs.existsSync(env.XDG_DOWNLOAD_DIR) || fs.readdirSync(env.XDG_DOWNLOAD_DIR).length === 0, 'nothing went to downloads');
      const id2 = (f) => execFileSync('identify', ['-format', '%m %w %h', path.join(out, f)]).toString();
      assert.equal(id2('a_ZandorLab.jpg'), 'JPEG 1200 800');
      assert.equal(id2('b_ZandorLab.jpg'), 'JPEG 900 600');
      const mp4 = path.join(out, 'clip_ZandorLab.mp4');
      assert.deepEqual(streams(mp4), [
        { codec_name: 'h264', codec_type: 'video', width: 640, height: 360 },
        { codec_name: 'aac', codec_type: 'audio', sample_rate: '48000', channels: 2 },
      ]);
      execFileSync('ffmpeg', ['-v', 'error', '-xerror', '-i', mp4, '-f', 'null', '-']);
      assert.deepEqual(streams(path.join(out, 'clip_ZandorLab.wav')), [{ codec_name: 'pcm_s24le', codec_type: 'audio', sample_rate: '48000', channels: 2 }]);
    } finally {
      stopClicking();
      shooting = false;
    }
  });
});
