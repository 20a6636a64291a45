// Clips as phones and cameras make them, loaded from a folder in the program's own window:
// 1080p above 2 MiB, 4K, 60 fps, portrait by a rotation in the file, without sound, a .mov, HEVC
// where the web view decodes it, a fragmented MP4 as screen recorders write it, a camera's .mov
// with PCM sound, one file that is no clip, and one whose time table claims 2^31 entries. Every clip gets its item and
// its pictures; the one that cannot be read is named in the toast with its reason.
// ZL_E2E_SHOTS=DIR keeps a screenshot of the window with the loaded clips.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

import { withApp, freshHome, grab, savePng } from './x11.mjs';
import { upstream, clickWhenArmed } from './upstream.mjs';

const ffmpeg = (args) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...args]);
const pattern = (size, rate, seconds) => ['-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=${rate}:duration=${seconds}`];
const tone = (seconds) => ['-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=48000:duration=${seconds}`, '-ac', '2', '-c:a', 'aac'];
const pcm = (seconds) => ['-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=48000:duration=${seconds}`, '-ac', '2', '-c:a', 'pcm_s16le'];
const h264 = (rate = []) => ['-c:v', 'libx264', '-preset', 'ultrafast', '-bf', '0', '-pix_fmt', 'yuv420p', ...rate];

// Each clip: its file name, how ffmpeg makes it, and the shape of its picture (w > h or not).
// The 1080p clips carry a high bit rate so that a few seconds pass 2 MiB, where WebKitGTK's
// buffering of a whole blob once broke the demuxer.
const CLIPS = [
  { name: 'a_1080p.mp4', make: [...pattern('1920x1080', 30, 2), ...tone(2), ...h264(['-b:v', '12M'])], wide: true, big: true },
  { name: 'b_4k.mp4', make: [...pattern('3840x2160', 30, 1), ...tone(1), ...h264()], wide: true, big: true },
  { name: 'c_60fps.mp4', make: [...pattern('1280x720', 60, 2), ...tone(2), ...h264()], wide: true },
  { name: 'd_portrait.mp4', make: [...pattern('1280x720', 30, 2), ...tone(2), ...h264()], rotate: 90, wide: false },
  { name: 'e_ohne_ton.mp4', make: [...pattern('640x360', 30, 1), ...h264()], wide: true },
  { name: 'f_phone.mov', make: [...pattern('1920x1080', 30, 2), ...tone(2), ...h264(['-b:v', '12M'])], wide: true, big: true },
  { name: 'g_hevc.mp4', make: [...pattern('1280x720', 30, 1), ...tone(1), '-c:v', 'libx265', '-preset', 'ultrafast', '-tag:v', 'hvc1', '-pix_fmt', 'yuv420p', '-x265-params', 'log-level=error'], wide: true, hevc: true },
  { name: 'i_bildschirm.mp4', make: [...pattern('1280x720', 30, 2), ...tone(2), ...h264(['-g', '30']), '-movflags', 'frag_keyframe+empty_moov'], wide: true },
  { name: 'j_kamera.mov', make: [...pattern('1920x1080', 30, 2), ...pcm(2), ...h264(['-b:v', '12M'])], wide: true, big: true },
];

function makeClips(dir) {
  for (const c of CLIPS) {
    const out = path.join(dir, c.name);
    if (!c.rotate) {
      ffmpeg([...c.make, out]);
      continue;
    }
    // The rotation goes into the container's display matrix, as a phone held upright writes it.
    const plain = path.join(dir, `plain-${c.name}`);
    ffmpeg([...c.make, plain]);
    ffmpeg(['-i', plain, '-c', 'copy', '-metadata:s:v:0', `rotate=${c.rotate}`, out]);
    fs.rmSync(plain);
  }
  fs.writeFileSync(path.join(dir, 'h_kaputt.mp4'), 'Das ist kein Video.');
  // A playable clip whose stts box says 2^31 entries where it holds one: named at once, without
  // filling the memory.
  const damaged = fs.readFileSync(path.join(dir, 'e_ohne_ton.mp4'));
  damaged.writeUInt32BE(2 ** 31, damaged.indexOf('stts') + 8);
  fs.writeFileSync(path.join(dir, 'k_tabelle.mp4'), damaged);
  for (const c of CLIPS.filter((k) => k.big)) assert.ok(fs.statSync(path.join(dir, c.name)).size > 2 * 1048576, `${c.name} is above 2 MiB`);
}

test('clips as users have them load from a folder in the window, each with its pictures; broken ones are named', { timeout: 300000 }, async () => {
  const fresh = freshHome();
  const { home } = fresh;
  const clips = path.join(home, 'Clips');
  fs.mkdirSync(clips);
  makeClips(clips);
  const answers = path.join(home, 'answers.json');
  fs.writeFileSync(answers, JSON.stringify({ answers: { 'zandorlab-in': clips } }));
  const up = await upstream({ scenario: 'zandor-lab/e2e-clips.html' });
  await withApp({ server: up.server, home: fresh, env: { ZL_E2E_FOLDERS: answers } }, async ({ display, window, app }) => {
    const id = await window();
    const stopClicking = clickWhenArmed(up, display, id, app);
    try {
      const r = await up.wait('clips', 240000);
      if (process.env.ZL_E2E_SHOTS) await savePng(await grab(display, id), path.join(process.env.ZL_E2E_SHOTS, 'clips-loaded.png'));
      assert.equal(r.failed, undefined, `${r.failed} | ${(r.toasts || []).join(' | ')}`);
      assert.deepEqual(r.errors, []);

      const hevc = r.hevc !== '';
      const expected = CLIPS.filter((c) => hevc || !c.hevc);
      assert.deepEqual(r.items.map((i) => i.name), expected.map((c) => c.name), r.toasts.join(' | '));
      for (const c of expected) {
        const it = r.items.find((i) => i.name === c.name);
        // The before picture is the clip's frame at 320 px on its long side, upright as shown.
        assert.ok(it.before && Math.max(it.before.w, it.before.h) === 320, `${c.name}: before ${JSON.stringify(it.before)}`);
        assert.equal(it.before.w > it.before.h, c.wide, `${c.name}: before ${it.before.w} × ${it.before.h}`);
        assert.ok(it.before.colours > 20 && it.after && it.after.colours > 20, `${c.name}: a picture of the pattern, not a blank frame: ${JSON.stringify(it)}`);
        assert.ok(it.tile, `${c.name}: its tile shows its preview`);
      }
      const failed = ['h_kaputt.mp4: Video nicht lesbar: Kein moov gefunden', 'k_tabelle.mp4: stts beschädigt: 2147483648 Einträge angegeben, Platz für 1', ...(hevc ? [] : ['g_hevc.mp4: Video nicht lesbar'])].sort();
      const all = CLIPS.length + 2;
      const said = `${failed.length} von ${all} Dateien nicht geladen – ${failed.join(' · ')}`;
      assert.equal(r.toasts.at(-1), said, r.toasts.join(' | '));
    } finally {
      stopClicking();
    }
  });
});
