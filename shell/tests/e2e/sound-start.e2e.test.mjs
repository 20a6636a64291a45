// The sound of exported clips heard exactly where the source's is, in the program's own window
// with its real AAC encoder: PCM sound (16 and 24 bits) re-encoded as AAC, PCM sound that starts
// half a second after the picture, AAC from a fragmented MP4, AAC that starts late, a picture
// that starts late, and a 1080p clip as a phone records it. Each has silence and then a 1 kHz
// tone from 0.3 s of its sound on; the first sample above the tone's level is found in the
// source, the exported MP4 and the WAV, all decoded by ffmpeg. Two exports in a row from the
// same folder, the WAV on and then off: the second's MP4s are checked against the source, the
// first's WAVs beside them. Beside them a camera's .mov whose PCM chunk table reaches past its
// data and a clip whose sound clock counts one tick a second: both are written without sound,
// and the closing message says so and why. ZL_E2E_SHOTS=DIR keeps screenshots.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

import { withApp, freshHome, shootEvery, tempDir } from './x11.mjs';
import { upstream, clickWhenArmed } from './upstream.mjs';
import { numberedClip, readNumbers } from '../../../lab/test/fixtures/numbered-clip.js';
import * as R from '../../../lab/test/fixtures/mp4-reader.js';

const ff = (...a) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...a]);
const TONE = ['-f', 'lavfi', '-i', "aevalsrc='if(gte(t,0.3),0.8*sin(2*PI*1000*t),0)':s=48000:d=2:c=stereo"];
const range = (a, b) => Array.from({ length: b - a }, (_, i) => a + i);

// name → how it is made from the numbered picture `pic` (2 s at 30 fps, no sound) and the tone.
const CLIPS = {
  'pcm16.mov': (pic, o) => ff('-i', pic, ...TONE, '-c:v', 'copy', '-c:a', 'pcm_s16le', o),
  'pcm24.mov': (pic, o) => ff('-i', pic, ...TONE, '-c:v', 'copy', '-c:a', 'pcm_s24le', o),
  'pcmspaet.mov': (pic, o, tmp) => {
    ff('-i', pic, ...TONE, '-c:v', 'copy', '-c:a', 'pcm_s16le', tmp);
    ff('-i', tmp, '-itsoffset', '0.5', '-i', tmp, '-map', '0:v', '-map', '1:a', '-c', 'copy', o);
  },
  'stueck.mp4': (pic, o, tmp) => {
    ff('-i', pic, ...TONE, '-c:v', 'copy', '-c:a', 'aac', '-b:a', '256k', tmp);
    ff('-i', tmp, '-c', 'copy', '-movflags', 'frag_keyframe+empty_moov', o);
  },
  'tonspaet.mp4': (pic, o, tmp) => {
    ff('-i', pic, ...TONE, '-c:v', 'copy', '-c:a', 'aac', '-b:a', '256k', tmp);
    ff('-i', tmp, '-itsoffset', '0.5', '-i', tmp, '-map', '0:v', '-map', '1:a', '-c', 'copy', o);
  },
  'bildspaet.mp4': (pic, o, tmp) => {
    ff('-i', pic, ...TONE, '-c:v', 'copy', '-c:a', 'aac', '-b:a', '256k', tmp);
    ff('-itsoffset', '0.5', '-i', tmp, '-i', tmp, '-map', '0:v', '-map', '1:a', '-c', 'copy', o);
  },
};

// The file with a field of its sound track's box changed: box 'stco' (its last chunk's offset
// set past the file's end) or 'mdhd' (its clock set to one tick a second).
function damaged(from, to, box) {
  const b = new Uint8Array(fs.readFileSync(from));
  const moov = R.readBoxes(b).find((x) => x.type === 'moov');
  const sound = moov.kids.filter((k) => k.type === 'trak').find((t) => R.text(R.find(t, 'mdia/hdlr').body, 8, 4) === 'soun');
  const found = R.find(sound, box === 'stco' ? 'mdia/minf/stbl/stco' : 'mdia/mdhd');
  const at = found.start + found.header;
  const dv = new DataView(b.buffer, b.byteOffset);
  if (box === 'stco') dv.setUint32(at + 8 + 4 * (dv.getUint32(at + 4) - 1), b.length + 1000);
  else dv.setUint32(at + 12, 1);
  fs.writeFileSync(to, b);
}

// Seconds of sound ffmpeg decodes from the first sound stream.
const lasts = (file) => execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-map', 'a:0', '-ac', '2', '-ar', '48000', '-f', 'f32le', '-'], { maxBuffer: 1 << 28 }).length / 8 / 48000;

// Seconds from the movie's start to the first sample of the left channel above the level: the
// stream's start (an empty edit) and the samples ffmpeg decodes.
function heard(file) {
  const start = Number(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'a:0', '-show_entries', 'stream=start_time', '-of', 'csv=p=0', file]).toString()) || 0;
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-map', 'a:0', '-ac', '2', '-ar', '48000', '-f', 'f32le', '-'], { maxBuffer: 1 << 28 });
  const s = new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
  let i = 0;
  while (i < s.length / 2 && Math.abs(s[2 * i]) < 0.05) i++;
  return start + i / 48000;
}

test('exported clips are heard where their sources are, in the MP4 and the WAV, export after export', { timeout: 900000 }, async () => {
  const fresh = freshHome();
  const { home } = fresh;
  const input = tempDir('sound-');
  const pic = numberedClip(`${input}-bild.mp4`, { w: 320, h: 180, seconds: 2, bframes: false });
  for (const [name, make] of Object.entries(CLIPS)) make(pic, path.join(input, name), `${input}-tmp.${name.split('.')[1]}`);
  // A phone's 1080p clip with its AAC sound.
  const big = numberedClip(`${input}-gross.mp4`, { w: 1920, h: 1080, seconds: 2 });
  ff('-i', big, ...TONE, '-c:v', 'copy', '-c:a', 'aac', '-b:a', '256k', '-movflags', '+faststart', path.join(input, 'telefon.mp4'));
  const damage = [['kaputt.mov', 'pcm16.mov', 'stco'], ['takt.mp4', 'telefon.mp4', 'mdhd']];
  for (const [name, from, box] of damage) damaged(path.join(input, from), path.join(input, name), box);
  for (const f of fs.readdirSync(path.dirname(input))) if (f.startsWith(path.basename(input) + '-')) fs.rmSync(path.join(path.dirname(input), f));
  const names = Object.keys(CLIPS).concat('telefon.mp4');
  const target = path.join(home, 'Ausgabe');
  fs.mkdirSync(target);
  const answers = path.join(home, 'answers.json');
  fs.writeFileSync(answers, JSON.stringify({ answers: { 'zandorlab-in': input, 'zandorlab-export': target } }));
  const batch = (ex) => ({ material: 'video', folder: true, files: names.concat(damage.map((d) => d[0])), ex: { arate: 48000, abits: 32, res: 'orig', ...ex } });
  const up = await upstream({ scenario: 'zandor-lab/e2e.html?export', exportPlan: [batch({ acodec: 'pcm' }), batch({ acodec: 'aac' })] });
  try {
    await withApp({ server: up.server, home: fresh, env: { ZL_E2E_FOLDERS: answers } }, async ({ display, window, app }) => {
      const id = await window();
      const stopClicking = clickWhenArmed(up, display, id, app);
      const stopShooting = process.env.ZL_E2E_SHOTS ? shootEvery(display, id, process.env.ZL_E2E_SHOTS, 'sound-start', 3000) : null;
      try {
        const res = await up.wait('export', 800000);
        assert.deepEqual(res.errors, []);
        const [first, second] = res.batches;
        const lost = '2 ohne Ton: kaputt.mov, takt.mp4 – kaputt.mov: Ton liegt außerhalb der Datei';
        // The camera's WAV comes from the platform's decoding of the whole file.
        assert.equal(first.toast, `Fertig · 17 Dateien im gewählten Ordner · ${lost} · 1 ohne WAV: takt.mp4 – Zeitskala der Tonspur zu grob (1 pro Sekunde)`);
        assert.equal(second.toast, `Fertig · 9 Dateien im gewählten Ordner · ${lost}`);
      } finally {
        stopClicking();
        if (stopShooting) await stopShooting().catch(() => {});
      }
    });
    const rows = [];
    const far = [];
    for (const name of names) {
      const stem = name.replace(/\.\w+$/, '');
      const src = path.join(input, name);
      const mp4 = path.join(target, `${stem}_ZandorLab.mp4`);
      const wav = path.join(target, `${stem}_ZandorLab.wav`);
      const shown = readNumbers(mp4);
      assert.deepEqual(shown.filter((n, i) => n !== shown[i - 1]), range(0, 60), name);
      const want = heard(src);
      const got = { mp4: heard(mp4), wav: heard(wav) };
      rows.push(`${name}: source ${want.toFixed(5)} s, MP4 ${got.mp4.toFixed(5)} s, WAV ${got.wav.toFixed(5)} s`);
      // Re-encoded sound lasts as long as the source's: the encoder's last samples are not
      // left out (WebKitGTK's kept back 50 ms). ffmpeg decodes to the end of the last frame,
      // not to the edit's end: within one AAC frame.
      if (name.endsWith('.mov')) {
        const [a, b] = [lasts(src), lasts(mp4)];
        if (b < a || b - a > 1024 / 48000) far.push(`${name}: the MP4's sound lasts ${b} s, the source's ${a} s`);
      }
      for (const [k, t] of Object.entries(got)) if (Math.abs(t - want) > 1 / 48000) far.push(`${name}: the ${k} is heard from ${t} s, the source from ${want} s`);
    }
    // The damaged two are written without sound.
    for (const [name] of damage) {
      const streams = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type', '-of', 'csv=p=0', path.join(target, name.replace(/\.\w+$/, '_ZandorLab.mp4'))]).toString().trim();
      assert.equal(streams, 'video', name);
    }
    console.log(rows.join('\n'));
    assert.deepEqual(far, []);
  } finally {
    fs.rmSync(input, { recursive: true, force: true });
  }
});
