// A session as a user has it, in one run of the program's window without a reload, every step
// a real click: a folder of photos loaded, two settings changed (no overview tile goes empty
// meanwhile) and exported; an option changed and exported again into the same folder; the
// large view opened and closed; clips (every frame numbered, one of them 4:4:4 at an odd size,
// one of 1 × 1 pixels that no encoder takes) loaded and exported with the WAV, then again
// without it; a phone's full-range clip loaded from another folder and exported, and the same
// grey bands as a photo: both come out alike; back to photos, exported once more. Every
// export's files are checked by their content: how many, that they decode at their size, each
// clip frame by frame with its sound. The fixtures are small, so that the session takes about a
// minute. ZL_E2E_SHOTS=DIR keeps screenshots of the window after each export.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

import { withApp, freshHome, tempDir, click, grab, savePng, sleep } from './x11.mjs';
import { upstream } from './upstream.mjs';
import { numberedClip, readNumbers, streamDuration, decodedSound } from '../../../lab/test/fixtures/numbered-clip.js';

const range = (a, b) => Array.from({ length: b - a }, (_, i) => a + i);

// Five grey bands, 0, 16, 128, 235 and 255, as a PNG photo and as a clip a phone records in
// full range (yuvj420p, the flag in the stream and in `colr`): graded alike, the clip's export
// must show the bands the photo's export shows.
const BANDS = [0, 16, 128, 235, 255];
function bandsClip(png, clip) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-loop', '1', '-i', png, '-t', '1', '-r', '30', '-pix_fmt', 'yuvj420p',
    '-c:v', 'libx264', '-movflags', '+write_colr', clip]);
}

const PHOTOS = [
  { file: 'quer.jpg', make: ['-size', '640x480', 'gradient:skyblue-darkgreen'], size: [640, 480] },
  { file: 'bunt.png', make: ['-seed', '4', '-size', '360x240', 'plasma:fractal'], size: [360, 240] },
  { file: 'tief/hoch.jpg', make: ['-size', '300x450', 'gradient:tan-navy'], size: [300, 450] },
];
// The bands as a photo, alone in a folder of its own, as the clip is: the automatic corrections
// bring a batch to one level, so only alike batches are graded alike.
const BAND_PHOTOS = [{ file: 'baender.png', make: [...BANDS.flatMap((v) => ['-size', '64x180', `xc:rgb(${v},${v},${v})`]), '+append'], size: [320, 180] }];
const PHOTO_FILES = `Fertig · ${PHOTOS.length} Dateien im gewählten Ordner`;
const stem = (file) => path.basename(file).replace(/\.\w+$/, '');

// The mean grey (of R, G and B) of each band's middle, from an RGB picture's bytes.
function bandLevels(rgb, w, h) {
  return BANDS.map((_, i) => {
    let sum = 0;
    let n = 0;
    for (let y = Math.floor(h * 0.3); y < h * 0.7; y++) {
      for (let x = i * (w / 5) + w / 20; x < (i + 1) * (w / 5) - w / 20; x++) {
        const at = (y * w + Math.floor(x)) * 3;
        sum += rgb[at] + rgb[at + 1] + rgb[at + 2];
        n += 3;
      }
    }
    return Math.round(sum / n);
  });
}
const photoBands = (file) => bandLevels(execFileSync('convert', [file, '-depth', '8', 'rgb:-']), 320, 180);
const clipBands = (file) => bandLevels(execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-vf', 'select=eq(n\\,15)', '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']), 320, 180);

// Clips: frames (every one numbered) and whether it has sound.
const CLIPS = [
  { file: 'ton.mp4', opts: { seconds: 2, sound: true }, frames: 60, sound: true },
  { file: 'stumm.mp4', opts: { seconds: 1, bframes: false }, frames: 30, sound: false },
  { file: 'zweiter.mp4', opts: { w: 256, h: 144, seconds: 1, sound: true, soundRate: 44100 }, frames: 30, sound: true },
  // 4:4:4 at an odd size (WebKitGTK cannot copy such frames out): exported as 4:2:0 at an even size.
  { file: 'voll.mp4', opts: { w: 640, h: 360, seconds: 1 }, remake: ['-vf', 'scale=641:361', '-pix_fmt', 'yuv444p'], frames: 30, sound: false, size: '642x360' },
];
// A clip of 1 × 1 pixels, encoded at 2 × 2. Which H.264 encoder the web view gets decides
// whether it can be: x264 (GStreamer's plugins-ugly, which the set-up installs) takes it,
// OpenH264 takes nothing under 16 pixels, and the clip fails with a word of its own.
const TINY = { file: 'winzig.mp4', why: 'Der H.264-Encoder kann dieses Bild nicht kodieren (2 × 2 Pixel)' };
const X264 = fs.readdirSync('/usr/lib').some((d) => fs.existsSync(path.join('/usr/lib', d, 'gstreamer-1.0', 'libgstx264.so')));

function makePhotos(dir, list) {
  for (const p of list) {
    fs.mkdirSync(path.dirname(path.join(dir, p.file)), { recursive: true });
    execFileSync('convert', [...p.make, path.join(dir, p.file)]);
  }
}

function makeClips(dir, list) {
  fs.mkdirSync(dir, { recursive: true });
  for (const c of list) {
    const file = path.join(dir, c.file);
    if (!c.remake) {
      numberedClip(file, c.opts);
      continue;
    }
    numberedClip(`${file}.src.mp4`, c.opts);
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', `${file}.src.mp4`, ...c.remake, '-c:v', 'libx264', file]);
    fs.rmSync(`${file}.src.mp4`);
  }
}

function makeTiny(file) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=gray:s=2x2:r=30:d=1', '-vf', 'scale=1:1', '-pix_fmt', 'yuv444p', '-c:v', 'libx264', file]);
}

// Format and size of a picture file as ImageMagick reads it (decoding it whole).
function picture(file) {
  return execFileSync('identify', ['-regard-warnings', '-format', '%m %w %h', file]).toString();
}

// Each photo of the folder as `format` (JPEG or PNG) at its full size.
function checkPhotos(target, format, list = PHOTOS) {
  const ext = format === 'PNG' ? 'png' : 'jpg';
  for (const p of list) {
    const out = path.join(target, `${stem(p.file)}_ZandorLab.${ext}`);
    assert.equal(picture(out), `${format} ${p.size[0]} ${p.size[1]}`, out);
  }
}

// Each clip's MP4: every numbered frame once, in order, no black frame, decodable without an
// error, and the sound of the source (as long as the source's, within one AAC frame); the WAV
// beside it, where `wav`, the source's decoded sound at 48 kHz.
function checkClips(input, target, list, wav) {
  for (const c of list) {
    const src = path.join(input, c.file);
    const mp4 = path.join(target, `${stem(c.file)}_ZandorLab.mp4`);
    assert.deepEqual(readNumbers(mp4), range(0, c.frames), mp4);
    if (c.size) assert.equal(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=width,height,pix_fmt', '-of', 'csv=p=0:s=x', mp4]).toString().trim(), `${c.size}xyuv420p`, mp4);
    execFileSync('ffmpeg', ['-v', 'error', '-xerror', '-i', mp4, '-f', 'null', '-']);
    if (!c.sound) continue;
    const d = streamDuration(mp4, 'a');
    const want = streamDuration(src, 'a');
    assert.ok(Math.abs(d - want) <= 1024 / 44100, `${mp4}: sound ${d} s against ${want} s`);
    if (!wav) continue;
    // The WAV: the source's sound as ffmpeg decodes it, sample for sample at the source's own
    // rate, and as loud where it was resampled to 48 kHz.
    const samples = decodedSound(path.join(target, `${stem(c.file)}_ZandorLab.wav`));
    const source = decodedSound(src);
    assert.equal(samples.length, c.frames / 30 * 48000 * 2, `${c.file}: the WAV's samples`);
    if ((c.opts.soundRate || 48000) === 48000) {
      let worst = 0;
      for (let i = 0; i < samples.length; i++) worst = Math.max(worst, Math.abs(samples[i] - source[i]));
      assert.ok(worst < 1e-3, `${c.file}: the WAV against ffmpeg's decoding of the source: largest difference ${worst}`);
    } else {
      const rms = (a) => Math.sqrt(a.reduce((sum, v) => sum + v * v, 0) / a.length);
      assert.ok(Math.abs(rms(samples) / rms(source) - 1) < 0.05, `${c.file}: the WAV's level ${rms(samples)} against the source's ${rms(source)}`);
    }
  }
}

const listing = (dir) => fs.readdirSync(dir).sort();

// The longest wait for any one step: the waits are for conditions, this only ends a hang (on a
// machine with ten busy processes per core a step took minutes).
const WAIT = 600000;

test('a session: photos exported twice, the large view, clips with and without the WAV, another folder, photos again', { timeout: 3600000 }, async () => {
  const fresh = freshHome();
  const { home } = fresh;
  const input = tempDir('session-');
  const photos = path.join(input, 'Fotos');
  const bandPhotos = path.join(input, 'Bänder');
  const clips = path.join(input, 'Clips');
  const moreClips = path.join(input, 'Vom Telefon');
  makePhotos(photos, PHOTOS);
  makePhotos(bandPhotos, BAND_PHOTOS);
  makeClips(clips, CLIPS);
  makeTiny(path.join(clips, TINY.file));
  fs.mkdirSync(moreClips);
  bandsClip(path.join(bandPhotos, 'baender.png'), path.join(moreClips, 'baender.mp4'));
  const target = path.join(home, 'Ausgabe');
  fs.mkdirSync(target);
  const answers = path.join(home, 'answers.json');
  // The folder the chooser answers with when the Lab asks to load.
  const loadFrom = (dir) => {
    const now = fs.existsSync(answers) ? JSON.parse(fs.readFileSync(answers, 'utf8')) : {};
    fs.writeFileSync(answers, JSON.stringify({ ...now, answers: { 'zandorlab-in': dir, 'zandorlab-export': target } }));
  };
  loadFrom(photos);

  const steps = [];
  const up = await upstream({ scenario: 'zandor-lab/e2e-session.html', steps });
  const shots = process.env.ZL_E2E_SHOTS;
  try {
    await withApp({ server: up.server, home: fresh, env: { ZL_E2E_FOLDERS: answers } }, async ({ display, window }) => {
      const id = await window();
      let k = 0;
      let shot = 0;
      const keep = async (name) => {
        if (shots) await savePng(await grab(display, id), path.join(shots, `session-${String(shot++).padStart(2, '0')}-${name}.png`));
      };
      const result = async (n, ms) => {
        const r = await up.wait(`step-${n}`, ms);
        if (r.failed) assert.fail(`${r.failed}\n${JSON.stringify(r.state)}`);
        assert.deepEqual(r.errors, []);
        return r.value;
      };
      // A look into the page: the value of `expr` there (awaited).
      const look = (expr, ms = WAIT + 60000) => {
        const n = k++;
        steps.push({ k: n, look: expr });
        return result(n, ms);
      };
      // A real click on the element `sel`, given again until the page says it arrived.
      const clickOn = async (sel) => {
        const n = k++;
        steps.push({ k: n, click: sel });
        const at = await up.wait(`target-${n}`, WAIT);
        for (let tries = 0; ; tries++) {
          await click(display, id, at.x, at.y);
          const got = await up.wait(`clicked-${n}`, 5000).catch(() => null);
          if (got) {
            assert.equal(got.where, 'on target', `the click on ${sel}`);
            break;
          }
          assert.ok(tries < 10, `no click arrived at ${sel}`);
        }
        return result(n, WAIT);
      };
      const settled = 'ITEMS.length > 0 && ITEMS.every((x) => x.after)';
      // Loads the folder the chooser answers with (`dir`) through "+ Hinzufügen" and waits for
      // every preview of its `n` files.
      const load = async (dir, n) => {
        loadFrom(dir);
        const before = await look('ITEMS.map((x) => x.id + x.name).join()');
        await clickOn('[data-act="pick"]');
        await look(`sessionUntil(() => ITEMS.map((x) => x.id + x.name).join() !== ${JSON.stringify(before)} && ITEMS.length === ${n} && ${settled}, ${WAIT})`);
      };
      // "Anwenden", the chooser answering with the target folder; the closing toast.
      const apply = async () => {
        await look('sessionToasts.length = 0');
        await clickOn('[data-act="apply"]');
        // The closing toast ends every export (a short one may be over before BUSY is seen).
        await look(`sessionUntil(() => !BUSY && sessionToasts.some((m) => /^(Fertig|Keine Datei)/.test(m)), ${WAIT})`);
        const said = await look('sessionToasts.slice()');
        await keep('export');
        return said[said.length - 1];
      };
      // A choice in the export settings, taken with "Übernehmen".
      const exportSetting = async (seg, v) => {
        await clickOn('[data-act="export"]');
        await clickOn(`[data-seg="${seg}"] [data-v="${v}"]`);
        await clickOn('[data-act="exok"]');
        assert.equal(await look(`S.${seg}`), v);
      };

      // A change of a setting by a click on `sel`, while the window is grabbed again and again:
      // no tile of the overview goes empty (its bare background) before its new preview is there.
      const tilesThroughChange = async (sel) => {
        const TILES = '.tile .ph';
        const tiles = await look(`[...document.querySelectorAll('${TILES}')].map((p) => { const r = p.getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })`);
        const shown = await look(`[...document.querySelectorAll('${TILES}')].map((p) => p.style.backgroundImage)`);
        const pixels = async () => {
          const img = await grab(display, id);
          return tiles.map(([x, y]) => img.at(x, y).join(','));
        };
        const before = await pixels();
        const seen = [];
        let on = true;
        const grabbing = (async () => {
          while (on) seen.push(await pixels());
        })();
        await clickOn(sel);
        await look(`sessionUntil(() => { const now = [...document.querySelectorAll('${TILES}')].map((p) => p.style.backgroundImage); return ${JSON.stringify(shown)}.every((b, i) => now[i] && now[i] !== b); }, ${WAIT})`);
        // Until every tile shows its new preview on the screen.
        const end = Date.now() + WAIT;
        while (Date.now() < end && !(seen.length && seen[seen.length - 1].every((p, i) => p !== before[i]))) await sleep(100);
        on = false;
        await grabbing;
        const empty = seen.filter((t) => t.includes('42,42,45'));
        assert.equal(empty.length, 0, `${empty.length} of ${seen.length} grabs show an empty tile`);
        assert.ok(seen[seen.length - 1].every((p, i) => p !== before[i]), `the new previews in the tiles: ${before} before, ${seen[seen.length - 1]} after`);
      };

      // The demo pictures first.
      await look(`sessionUntil(() => typeof ITEMS !== 'undefined' && ${settled}, ${WAIT})`);
      await keep('start');

      // Photos, exported as JPEG; then as PNG into the same folder.
      await load(photos, PHOTOS.length);
      await keep('photos');
      // Two changes: each tile keeps its picture until its new preview is there.
      await tilesThroughChange('input[data-tog="auto.exp"]');
      await tilesThroughChange('input[data-tog="auto.exp"]');
      assert.equal(await apply(), PHOTO_FILES);
      assert.equal(listing(target).length, PHOTOS.length);
      checkPhotos(target, 'JPEG');
      await exportSetting('ex.pfmt', 'png');
      assert.equal(await apply(), PHOTO_FILES);
      assert.equal(listing(target).length, 2 * PHOTOS.length);
      checkPhotos(target, 'PNG');
      checkPhotos(target, 'JPEG');

      // The large view of the selected photo, with its graded picture; closed again.
      await clickOn('#cmp .zoom');
      await look(`sessionUntil(() => { const i = document.getElementById("bigImg"); return i && i.complete && i.naturalWidth > 0; }, ${WAIT})`);
      await keep('big');
      await clickOn('#big');
      await look('sessionUntil(() => document.getElementById("big").hidden, 10000)');

      // Clips: the drop zone (the demo pictures went with the first folder), then the folder;
      // exported with the WAV, then with AAC only.
      await clickOn('[data-seg="material"] [data-v="video"]');
      await look(`sessionUntil(() => S.material === "video" && ITEMS.length === 0 && document.querySelector(".drop.big"), ${WAIT})`);
      await load(clips, CLIPS.length + 1);
      await keep('clips');
      const written = listing(target);
      const sounding = CLIPS.filter((c) => c.sound);
      assert.equal(await look('S.ex.acodec'), 'pcm');
      // The tiny clip: written at 2 × 2 where the encoder takes it, else named with its reason.
      const tinyMp4 = `${stem(TINY.file)}_ZandorLab.mp4`;
      const clipsDone = (files) => (X264 ? `Fertig · ${files + 1} Dateien im gewählten Ordner` : `Fertig · ${files} Dateien im gewählten Ordner · 1 fehlgeschlagen: ${TINY.file} – ${TINY.why}`);
      const checkTiny = () => {
        if (!X264) return;
        const mp4 = path.join(target, tinyMp4);
        assert.equal(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=width,height', '-of', 'csv=p=0:s=x', mp4]).toString().trim(), '2x2', mp4);
        execFileSync('ffmpeg', ['-v', 'error', '-xerror', '-i', mp4, '-f', 'null', '-']);
      };
      assert.equal(await apply(), clipsDone(CLIPS.length + sounding.length));
      const mp4s = [...CLIPS.map((c) => `${stem(c.file)}_ZandorLab.mp4`), ...(X264 ? [tinyMp4] : [])];
      const wavs = sounding.map((c) => `${stem(c.file)}_ZandorLab.wav`);
      assert.deepEqual(listing(target), [...written, ...mp4s, ...wavs].sort());
      checkClips(clips, target, CLIPS, true);
      checkTiny();
      await exportSetting('ex.acodec', 'aac');
      for (const w of wavs) fs.rmSync(path.join(target, w));
      // The second export of the same clips, with nothing loaded in between.
      assert.equal(await apply(), clipsDone(CLIPS.length));
      assert.deepEqual(listing(target), [...written, ...mp4s].sort());
      checkClips(clips, target, CLIPS, false);
      checkTiny();

      // Another folder of clips: a phone's full-range clip of the grey bands.
      await load(moreClips, 1);
      assert.equal(await apply(), 'Fertig · 1 Datei im gewählten Ordner');
      const clipLevels = clipBands(path.join(target, 'baender_ZandorLab.mp4'));

      // Back to photos: the folder of the bands, then the first folder again, exported (PNG
      // still chosen) over the earlier files.
      await clickOn('[data-seg="material"] [data-v="photo"]');
      await look(`sessionUntil(() => S.material === "photo" && ITEMS.length === 0 && document.querySelector(".drop.big"), ${WAIT})`);
      await load(bandPhotos, 1);
      assert.equal(await apply(), 'Fertig · 1 Datei im gewählten Ordner');
      checkPhotos(target, 'PNG', BAND_PHOTOS);
      // Graded alike, the full-range clip's bands come out as the photo's: its shadows and
      // highlights are not cut as a limited-range clip's would be.
      const photoLevels = photoBands(path.join(target, 'baender_ZandorLab.png'));
      console.log(`bands ${BANDS.join(', ')}: the photo's export ${photoLevels.join(', ')}, the full-range clip's ${clipLevels.join(', ')}`);
      clipLevels.forEach((v, i) => assert.ok(Math.abs(v - photoLevels[i]) <= 6, `band ${BANDS[i]}: the clip's export ${v}, the photo's ${photoLevels[i]}`));

      for (const p of PHOTOS) fs.rmSync(path.join(target, `${stem(p.file)}_ZandorLab.png`));
      await load(photos, PHOTOS.length);
      assert.equal(await apply(), PHOTO_FILES);
      checkPhotos(target, 'PNG');
      checkPhotos(target, 'JPEG');
      assert.equal(listing(target).length, 2 * PHOTOS.length + CLIPS.length + (X264 ? 1 : 0) + 2);
      assert.deepEqual(await look('sessionToasts.filter((m) => /fehlgeschlagen|nicht/.test(m))'), [], 'no failure since the clips');
    });
  } finally {
    fs.rmSync(input, { recursive: true, force: true });
  }
});
