// Export in the program's own window: "Anwenden" on photos, then on a clip with sound, leaves
// the files in the download folder: photos at full size, an MP4 with H.264 and AAC tracks and
// the WAV beside it. ZL_E2E_SHOTS=DIR keeps screenshots of the window during the run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

import { BUILD, startXvfb, freshHome, startApp, stopApp, findWindow, grab, sleep } from './x11.mjs';
import { upstream } from './upstream.mjs';

const E2E_PROGRAM = path.join(BUILD, 'shell/tests/e2e/zandor-lab-e2e');

let x;
before(async () => {
  x = await startXvfb();
});
after(() => x && x.stop());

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

// Waits until every archive in the folder unpacks (downloads may still be writing).
async function unpacked(folder, want, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const zips = fs.existsSync(folder) ? fs.readdirSync(folder).filter((n) => n.endsWith('.zip')) : [];
    if (zips.length === want) {
      try {
        const out = path.join(folder, 'unpacked');
        fs.rmSync(out, { recursive: true, force: true });
        for (const z of zips) execFileSync('unzip', ['-q', '-o', path.join(folder, z), '-d', out], { stdio: 'ignore' });
        return { zips: zips.sort(), out };
      } catch (e) {
        // Not complete yet.
      }
    }
    if (Date.now() > end) throw new Error(`downloads: ${fs.existsSync(folder) ? fs.readdirSync(folder) : 'none'}`);
    await sleep(500);
  }
}

test('"Anwenden" on photos and on a clip with sound leaves the files in the download folder', { timeout: 600000 }, async () => {
  const { home, env } = freshHome();
  const files = fixtures(fs.mkdtempSync(path.join(os.tmpdir(), 'zl-e2e-export-')));
  const exportPlan = [
    { material: 'photo', files: ['a.jpg', 'b.png'], ex: { pfmt: 'jpg', quality: 90 } },
    { material: 'video', files: ['clip.mp4'], ex: { acodec: 'pcm', arate: 48000, abits: 24, res: 'orig' } },
  ];
  const up = await upstream({ scenario: 'zandor-lab/e2e.html?export', exportPlan, files });
  const app = startApp(E2E_PROGRAM, x.display, { ...env, ZL_E2E_UPSTREAM: `http://127.0.0.1:${up.server.address().port}` });
  const shots = process.env.ZL_E2E_SHOTS;
  let shooting = !!shots;
  try {
    const id = await findWindow(x.display, 'Zandor Lab');
    const shooter = (async () => {
      for (let k = 0; shooting; k++) {
        const img = await grab(x.display, id).catch(() => null);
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
      execFileSync('convert', ['ppm:-', path.join(shots, 'export-final.png')], { input: (await grab(x.display, id)).buf });
    }
    assert.deepEqual(res.errors, []);
    const [photos, clip] = res.batches;
    assert.equal(clip.failed, undefined);
    delete photos.ms;
    delete photos.toasts;
    assert.deepEqual(photos, { labels: ['1 / 2', '1 / 2', '2 / 2', '2 / 2', 'Packe ZIP …'], busy: true, toast: 'Fertig · 2 Dateien · Download gestartet' });
    assert.equal(clip.toast, 'Fertig · 2 Dateien · Download gestartet', clip.toasts.join(' | '));
    assert.ok(clip.busy);
    assert.ok(clip.labels.some((l) => /^1 \/ 1 · \d+ %$/.test(l)), clip.labels.join('|'));

    // Two archives; the shell never overwrites, so the second gets a name of its own.
    const dl = path.join(home, 'Downloads');
    const { zips, out } = await unpacked(dl, 2, 30000);
    assert.equal(zips.length, 2);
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
    shooting = false;
    await stopApp(x.display, app);
    up.server.close();
  }
});
