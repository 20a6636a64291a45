// Export in the whole Lab page in headless Chromium: photos as a stored ZIP download, PNG or
// JPEG into a folder (the origin-private file system stands in for the chosen one), a clip as
// an MP4 that ffprobe reads with its size, frame count and sound, and the WAV beside it. Fixtures are
// made here with ImageMagick and ffmpeg.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { CHOOSER_MS, openLab } from './harness.js';

const KEY = 'zandorlab.v1';

function fixtures() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-export-'));
  fs.mkdirSync(path.join(dir, 'photos'));
  fs.mkdirSync(path.join(dir, 'clips'));
  execFileSync('convert', ['-size', '640x480', 'gradient:orange-navy', path.join(dir, 'photos', 'a.jpg')]);
  execFileSync('convert', ['-seed', '3', '-size', '300x200', 'plasma:fractal', path.join(dir, 'photos', 'b.png')]);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=30:duration=2',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2:sample_rate=44100', '-ac', '2', '-c:v', 'libx264', '-bf', '0',
    '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', path.join(dir, 'clips', 'clip.mp4')]);
  return dir;
}

function probe(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_entries',
    'stream=codec_type,codec_name,width,height,nb_read_frames,sample_rate,channels', '-of', 'json', file]);
  return JSON.parse(out).streams;
}

// Loads a folder through the page's own file input, the way the program's window does.
async function load(page, folder, n) {
  await page.evaluate(() => {
    delete window.showDirectoryPicker;
    delete Window.prototype.showDirectoryPicker;
  });
  const chooser = page.waitForEvent('filechooser', { timeout: CHOOSER_MS });
  await page.evaluate(() => send('pick', { material: S.material }));
  await (await chooser).setFiles(folder);
  await page.waitForFunction((k) => ITEMS.length === k && ITEMS.every((x) => x.after), n, { timeout: 60000 });
  await page.evaluate(() => {
    window.LABELS = [];
    const on = ZL.onProgress;
    ZL.onProgress = (p, label) => {
      LABELS.push(label);
      on(p, label);
    };
  });
}

const toastText = (page) => page.evaluate(() => {
  const el = [...document.body.children].find((e) => e.style && e.style.position === 'fixed' && e.textContent);
  return el ? el.textContent : null;
});

// Exports into the origin-private folder and returns its files as {name: bytes}.
async function exportToFolder(page, timeout = 60000) {
  await page.evaluate(() => {
    window.showDirectoryPicker = (opts) => {
      window.PICKED = opts;
      return navigator.storage.getDirectory();
    };
  });
  await page.click('[data-act="apply"]');
  await page.waitForFunction(() => !BUSY, null, { timeout });
  const files = await page.evaluate(async () => {
    const out = {};
    for await (const h of (await navigator.storage.getDirectory()).values()) {
      out[h.name] = Array.from(new Uint8Array(await (await h.getFile()).arrayBuffer()));
    }
    return out;
  });
  return Object.fromEntries(Object.entries(files).map(([k, v]) => [k, Buffer.from(v)]));
}

function identify(file) {
  return execFileSync('identify', ['-format', '%m %w %h', file]).toString();
}

test('photos: a stored ZIP download, busy through a rebuild, PNG or JPEG into a folder', { timeout: 240000 }, async (t) => {
  const dir = fixtures();
  const lab = await openLab();
  t.after(async () => {
    await lab.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const { page } = lab;
  await load(page, path.join(dir, 'photos'), 2);

  await t.test('two photos without a folder: one ZIP with two stored entries at full size', async () => {
    // The folder choice is still open while the view is rebuilt: the button stays busy. Then
    // the picker fails for another reason than a cancel, and the export falls back to downloads.
    await page.evaluate(() => {
      window.showDirectoryPicker = () => new Promise((res, rej) => {
        window.PICK = rej;
      });
    });
    await page.click('[data-act="apply"]');
    await page.waitForFunction(() => window.PICK);
    const busy = await page.evaluate(() => {
      render();
      const b = document.querySelector('[data-act="apply"]');
      return [BUSY, b.disabled, b.querySelector('.t').textContent];
    });
    assert.deepEqual(busy, [true, true, 'Wähle Zielordner …']);
    const dl = page.waitForEvent('download');
    await page.evaluate(() => PICK(new DOMException('nicht erlaubt', 'SecurityError')));
    const d = await dl;
    assert.equal(d.suggestedFilename(), 'Zandor Lab Export.zip');
    const zip = path.join(dir, 'out.zip');
    await d.saveAs(zip);
    const listing = execFileSync('unzip', ['-v', zip]).toString();
    assert.match(listing, /Stored.*a_ZandorLab\.jpg/);
    assert.match(listing, /Stored.*b_ZandorLab\.jpg/);
    const outDir = path.join(dir, 'unzipped');
    execFileSync('unzip', ['-q', zip, '-d', outDir]);
    assert.equal(identify(path.join(outDir, 'a_ZandorLab.jpg')), 'JPEG 640 480');
    assert.equal(identify(path.join(outDir, 'b_ZandorLab.jpg')), 'JPEG 300 200');
    await page.waitForFunction(() => !BUSY);
    assert.deepEqual(await page.evaluate(() => LABELS), ['1 / 2', '1 / 2', '2 / 2', '2 / 2', 'Packe ZIP …']);
    assert.equal(await toastText(page), 'Fertig · 2 Dateien · Download gestartet');
  });

  await t.test('PNG, then JPEG into the same folder: a later export replaces its own earlier files', async () => {
    await page.evaluate(() => { S.ex.pfmt = 'png'; });
    let files = await exportToFolder(page);
    assert.deepEqual(await page.evaluate(() => PICKED), { mode: 'readwrite', id: 'zandorlab-export' });
    assert.deepEqual(Object.keys(files).sort(), ['a_ZandorLab.png', 'b_ZandorLab.png']);
    assert.equal(await toastText(page), 'Fertig · 2 Dateien im gewählten Ordner');
    await page.evaluate(() => { S.ex.pfmt = 'jpg'; S.ex.quality = 95; });
    const hi = (await exportToFolder(page))['a_ZandorLab.jpg'].length;
    await page.evaluate(() => { S.ex.quality = 20; });
    files = await exportToFolder(page);
    assert.deepEqual(Object.keys(files).sort(), ['a_ZandorLab.jpg', 'a_ZandorLab.png', 'b_ZandorLab.jpg', 'b_ZandorLab.png']);
    for (const [name, bytes] of Object.entries(files)) {
      fs.writeFileSync(path.join(dir, name), bytes);
    }
    assert.equal(identify(path.join(dir, 'a_ZandorLab.png')), 'PNG 640 480');
    assert.equal(identify(path.join(dir, 'b_ZandorLab.png')), 'PNG 300 200');
    assert.equal(identify(path.join(dir, 'b_ZandorLab.jpg')), 'JPEG 300 200');
    assert.ok(files['a_ZandorLab.jpg'].length < hi / 2, `quality 20 (${files['a_ZandorLab.jpg'].length}) vs 95 (${hi})`);
  });
  assert.deepEqual(lab.errors, []);
});

test('a clip: MP4 of the right size and frame count, and the WAV beside it', { timeout: 240000 }, async (t) => {
  const dir = fixtures();
  const lab = await openLab({ storage: { [KEY]: JSON.stringify({ material: 'video' }) } });
  t.after(async () => {
    await lab.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const { page } = lab;
  await load(page, path.join(dir, 'clips'), 1);
  await page.evaluate(() => {
    Object.assign(S.ex, { acodec: 'pcm', arate: 48000, abits: 16 });
    window.SENT = [];
    const encode = VideoEncoder.prototype.encode;
    VideoEncoder.prototype.encode = function (f, o) {
      SENT.push(f.timestamp);
      return encode.call(this, f, o);
    };
  });
  const files = await exportToFolder(page, 180000);
  assert.deepEqual(Object.keys(files).sort(), ['clip_ZandorLab.mp4', 'clip_ZandorLab.wav']);
  const mp4 = path.join(dir, 'out.mp4');
  const wav = path.join(dir, 'out.wav');
  fs.writeFileSync(mp4, files['clip_ZandorLab.mp4']);
  fs.writeFileSync(wav, files['clip_ZandorLab.wav']);
  // The clip is decoded frame by frame: every one of its 60 frames once, in order, and its
  // AAC sound carried over as it is (headless Chromium has no AAC encoder, none is needed).
  const sent = await page.evaluate(() => SENT);
  assert.deepEqual(sent, Array.from({ length: 60 }, (_, i) => Math.floor((i * 1e6) / 30 + 0.5)));
  assert.deepEqual(probe(mp4), [
    { codec_name: 'h264', codec_type: 'video', width: 320, height: 240, nb_read_frames: '60' },
    { codec_name: 'aac', codec_type: 'audio', sample_rate: '44100', channels: 2, nb_read_frames: '87' },
  ]);
  execFileSync('ffmpeg', ['-v', 'error', '-xerror', '-i', mp4, '-f', 'null', '-']);
  assert.deepEqual(probe(wav).map(({ nb_read_frames: _, ...rest }) => rest), [{ codec_name: 'pcm_s16le', codec_type: 'audio', sample_rate: '48000', channels: 2 }]);
  const labels = await page.evaluate(() => LABELS);
  assert.equal(labels[0], '1 / 1');
  assert.equal(labels[labels.length - 1], '1 / 1');
  assert.ok(labels.some((l) => / · \d+ %$/.test(l)));
  assert.equal(await toastText(page), 'Fertig · 2 Dateien im gewählten Ordner');

  // An option changed and exported again, with nothing loaded or previewed in between: the
  // first export gave the graphics memory back, the second must not draw into nothing.
  await t.test('exported again without the WAV: every frame again, no failure', async () => {
    await page.evaluate(() => {
      SENT.length = 0;
      S.ex.acodec = 'aac';
    });
    const again = await exportToFolder(page, 180000);
    assert.equal(await toastText(page), 'Fertig · 1 Datei im gewählten Ordner');
    fs.writeFileSync(mp4, again['clip_ZandorLab.mp4']);
    assert.equal((await page.evaluate(() => SENT)).length, 60);
    assert.deepEqual(probe(mp4).map((s) => [s.codec_type, s.nb_read_frames]), [['video', '60'], ['audio', '87']]);
    execFileSync('ffmpeg', ['-v', 'error', '-xerror', '-i', mp4, '-f', 'null', '-']);
  });
  assert.deepEqual(lab.errors, []);
});
