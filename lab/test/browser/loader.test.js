// Media input in headless Chromium: a mixed folder through the file input, clips, a clip that
// never answers, a drop and the overlay. Fixtures are made here: photos with ImageMagick, a
// RAW file around a real JPEG with the RAW fixture builders, a clip with ffmpeg.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { openEngine } from './engine-page.js';
import { CHOOSER_MS } from './harness.js';
import { tiff, T } from '../fixtures/raw-fixtures.js';
import { numberedClip } from '../fixtures/numbered-clip.js';
import { largeScreenGif } from '../fixtures/screen-gif.js';

// A JPEG's bytes with an EXIF block holding only the orientation, right after SOI.
function withOrientation(jpg, o) {
  const tiffBlock = Buffer.from([0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, o, 0, 0, 0, 0, 0, 0]);
  const payload = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiffBlock]);
  const app1 = Buffer.concat([Buffer.from([0xff, 0xe1, (payload.length + 2) >> 8, (payload.length + 2) & 255]), payload]);
  return Buffer.concat([jpg.subarray(0, 2), app1, jpg.subarray(2)]);
}

function makeFolder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-folder-'));
  const im = (args) => execFileSync('convert', args);
  fs.mkdirSync(path.join(dir, 'sub'));
  im(['-size', '640x480', 'gradient:red-blue', path.join(dir, 'IMG_10.jpg')]);
  im(['-size', '300x200', 'xc:#40a040', path.join(dir, 'IMG_2.png')]);
  im(['-size', '500x400', 'gradient:white-black', path.join(dir, 'sub', 'IMG_3.jpg')]);
  im(['-size', '200x100', 'xc:yellow', path.join(dir, '.hidden.jpg')]);
  im(['-size', '600x400', 'xc:red', '-fill', 'blue', '-draw', 'rectangle 0,0 100,100', path.join(dir, 'rot0.jpg')]);
  fs.writeFileSync(path.join(dir, 'rot.jpg'), withOrientation(fs.readFileSync(path.join(dir, 'rot0.jpg')), 6));
  fs.rmSync(path.join(dir, 'rot0.jpg'));
  const prev = path.join(dir, 'prev.jpg');
  im(['-size', '800x600', 'gradient:orange-purple', prev]);
  const raw = tiff(true, [
    { name: 'h', header: { first: '@ifd0' } },
    { name: 'ifd0', ifd: { entries: [T.orient(1), ...T.jpeg('p')] } },
    { name: 'p', bytes: new Uint8Array(fs.readFileSync(prev)) },
  ]);
  fs.rmSync(prev);
  fs.writeFileSync(path.join(dir, 'cam.dng'), raw.bytes);
  fs.writeFileSync(path.join(dir, 'broken.jpg'), 'this is no picture');
  fs.writeFileSync(path.join(dir, 'broken.mov'), 'this is no clip');
  fs.writeFileSync(path.join(dir, 'notes.txt'), 'Notizen');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25:duration=2',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', '-c:v', 'libx264', '-bf', '0', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-shortest', path.join(dir, 'clip.mp4')]);
  return dir;
}

// The engine page, with the platform's warnings counted. Waits for a load allow 30 s: a
// folder with a clip takes its time on a busy machine.
async function openLoader(t) {
  const { page, errors } = await openEngine(t);
  page.on('console', (m) => process.env.ZL_DEBUG && console.log('PAGE', m.type(), m.text()));
  await page.evaluate(() => {
    LOG.warn = [];
    const warn0 = console.warn;
    console.warn = (...a) => { LOG.warn.push(String(a[0])); warn0(...a); };
  });
  return { page, errors };
}

// Sends "pick" the way the interface does and answers the file chooser with the folder.
async function pickFolder(page, dir) {
  const chooser = page.waitForEvent('filechooser', { timeout: CHOOSER_MS });
  await page.evaluate(() => WEB.handle('pick', { material: LOG.mat }));
  const fc = await chooser;
  assert.ok(fc.isMultiple());
  await fc.setFiles(dir);
}

test('loading through the file input, clips, stalled clips, drops and the overlay', async (t) => {
  const folder = makeFolder();
  const logoDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-logo-'));
  const logo = path.join(logoDir, 'logo.png');
  execFileSync('convert', ['-size', '100x50', 'xc:none', '-fill', 'white', '-draw', 'circle 25,25 25,5', logo]);
  t.after(() => {
    fs.rmSync(folder, { recursive: true, force: true });
    fs.rmSync(logoDir, { recursive: true, force: true });
  });
  const { page, errors } = await openLoader(t);
  // WebKitGTK has no directory picker: the file input stands in.
  await page.evaluate(() => { delete window.showDirectoryPicker; delete Window.prototype.showDirectoryPicker; });

  await t.test('a mixed folder gives the photos, in name order, with ids, sizes and toasts', async () => {
    await pickFolder(page, folder);
    const r = await page.evaluate(async () => {
      await until(() => LOG.items.length === 1, 30000);
      return {
        list: LOG.items[0].map((x) => [x.id, x.name, x.kind, x.before.slice(0, 23)]),
        items: ST.items.map((x) => [x.id, x.info.w, x.info.h, x.thumb.width, x.thumb.height]),
        toasts: LOG.toasts,
        demo: ST.demo,
        warn: LOG.warn.length,
      };
    });
    // The file input keeps names that begin with "."; broken.jpg fails and leaves a gap.
    assert.deepEqual(r.list.map((x) => x.slice(0, 3)), [
      ['f0', '.hidden.jpg', 'photo'],
      ['f2', 'cam.dng', 'photo'],
      ['f3', 'IMG_2.png', 'photo'],
      ['f4', 'IMG_3.jpg', 'photo'],
      ['f5', 'IMG_10.jpg', 'photo'],
      ['f6', 'rot.jpg', 'photo'],
    ]);
    assert.ok(r.list.every((x) => x[3].startsWith('blob:')));
    assert.deepEqual(r.items, [
      ['f0', 200, 100, 200, 100],
      ['f2', 800, 600, 480, 360],
      ['f3', 300, 200, 300, 200],
      ['f4', 500, 400, 480, 384],
      ['f5', 640, 480, 480, 360],
      ['f6', 400, 600, 320, 480],
    ]);
    assert.deepEqual(r.toasts, [['7 Fotos werden geladen …', true], ['1 / 7 geladen …', true], ['1 von 7 Dateien nicht geladen – broken.jpg: Bild nicht lesbar', true]]);
    assert.equal(r.demo, false);
    assert.equal(r.warn, 1);
  });

  await t.test('where the decoding workers cannot run, photos decode on the page, also those queued for a worker', async () => {
    const r = await page.evaluate(async () => {
      const real = window.Worker;
      const fresh = () => Object.assign(DECODERS, { idle: [], made: 0, waiting: [], broken: false });
      // A worker whose script never runs: it only reports an error.
      window.Worker = class {
        postMessage() { setTimeout(() => this.onerror({ preventDefault() {} }), 5); }
        terminate() {}
      };
      fresh();
      try {
        const c = document.createElement('canvas');
        c.width = 30;
        c.height = 20;
        const blob = await new Promise((res) => c.toBlob(res, 'image/png'));
        const files = [0, 1, 2, 3, 4, 5].map((i) => new File([blob], `p${i}.png`, { type: 'image/png' }));
        const out = await Promise.all(files.map((f) => decodePhoto(f, decodeBitmap)));
        return { sizes: out.map((b) => [b.width, b.height]), bitmaps: out.every((b) => b instanceof ImageBitmap), broken: DECODERS.broken };
      } finally {
        window.Worker = real;
        fresh();
      }
    });
    assert.deepEqual(r.sizes, Array(6).fill([30, 20]));
    assert.ok(r.bitmaps);
    assert.equal(r.broken, true);
  });

  await t.test('with material video the same folder gives the clip and its frame', async () => {
    await page.evaluate(() => { LOG.mat = 'video'; LOG.items.length = 0; LOG.toasts.length = 0; });
    await pickFolder(page, folder);
    const r = await page.evaluate(async () => {
      await until(() => LOG.items.length === 1, 30000);
      const x = ST.items[0];
      return { list: LOG.items[0].map((i) => [i.id, i.name, i.kind]), info: x.info, thumb: [x.thumb.width, x.thumb.height], toasts: LOG.toasts };
    });
    assert.deepEqual(r.list, [['f1', 'clip.mp4', 'video']]);
    assert.deepEqual([r.info.w, r.info.h], [320, 240]);
    assert.ok(Math.abs(r.info.dur - 2) < 0.1, `duration ${r.info.dur}`);
    assert.deepEqual(r.thumb, [320, 240]);
    // The clip that cannot be read is named with its reason, not left out silently.
    assert.deepEqual(r.toasts, [['2 Clips werden geladen …', true], ['1 / 2 geladen …', true], ['1 von 2 Dateien nicht geladen – broken.mov: Video nicht lesbar: Kein moov gefunden', true]]);
  });

  await t.test('a clip\'s frame is decoded from its file without a player: plain, fragmented, turned', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-frames-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const plain = numberedClip(path.join(dir, 'plain.mp4'), { seconds: 2 });
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', plain, '-c', 'copy', '-movflags', 'frag_keyframe+empty_moov', path.join(dir, 'frag.mp4')]);
    numberedClip(path.join(dir, 'turned.mp4'), { seconds: 2, rotate: 90 });
    const clips = ['plain.mp4', 'frag.mp4', 'turned.mp4'].map((n) => [n, fs.readFileSync(path.join(dir, n)).toString('base64')]);
    const r = await page.evaluate(async (list) => {
      const urls = URL.createObjectURL;
      let players = 0;
      URL.createObjectURL = (f) => {
        players++;
        return urls(f);
      };
      try {
        const out = [];
        for (const [name, b64] of list) {
          const file = new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name, { type: 'video/mp4' });
          const { c, info } = await videoFrame(file, 480);
          // The frame's number from its ten bands, read across its long side.
          const g = c.getContext('2d');
          const wide = c.width >= c.height;
          let n = 0;
          for (let i = 0; i < 10; i++) {
            const along = ((i + 0.5) * (wide ? c.width : c.height)) / 10;
            const [x, y] = wide ? [along, c.height / 2] : [c.width / 2, c.height - along];
            if (g.getImageData(Math.floor(x), Math.floor(y), 1, 1).data[0] > 128) n |= 1 << i;
          }
          out.push([name, c.width, c.height, n, info.w, info.h, Math.round(info.dur * 10) / 10]);

        }
        return { out, players };
      } finally {
        URL.createObjectURL = urls;
      }
    }, clips);
    // The frame at 1 s of a 2 s clip at 30 fps is frame 30. ffmpeg's fragments carry no edit
    // list, so their first frame starts two frames late (its B-frame delay), and frame 28 is on
    // show at 1 s of the file's time (ffprobe gives the first frame 0.067 s). The turned clip
    // stands upright.
    assert.deepEqual(r.out, [['plain.mp4', 320, 180, 30, 320, 180, 2], ['frag.mp4', 320, 180, 28, 320, 180, 2], ['turned.mp4', 180, 320, 30, 180, 320, 2]]);
    assert.equal(r.players, 0);
  });

  await t.test('a clip that never opens or never seeks is skipped after a bounded wait', async () => {
    const clip = fs.readFileSync(path.join(folder, 'clip.mp4')).toString('base64');
    const r = await page.evaluate(async (b64) => {
      // Short against the page's own bounds, yet long enough for the good clip to open on a
      // busy machine (400 ms was not: under load it was skipped too).
      VIDEO_WAIT.open = 3000;
      VIDEO_WAIT.seek = 3000;
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const files = ['stall.mp4', 'noseek.mp4', 'ok.mp4'].map((n) => new File([bytes], n, { type: 'video/mp4' }));
      // Stand-ins for a clip the platform never answers: its source is never taken, or its
      // play position never moves. The page decodes no frame itself here, so the player is asked.
      const decoder = window.VideoDecoder;
      window.VideoDecoder = undefined;
      const silent = new Set();
      const frozen = new Set();
      const mk = URL.createObjectURL;
      URL.createObjectURL = (f) => {
        const u = mk(f);
        if (f.name === 'stall.mp4') silent.add(u);
        if (f.name === 'noseek.mp4') frozen.add(u);
        return u;
      };
      const srcD = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src');
      const timeD = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
      Object.defineProperty(HTMLMediaElement.prototype, 'src', { configurable: true, get() { return srcD.get.call(this); }, set(v) { if (!silent.has(v)) srcD.set.call(this, v); } });
      Object.defineProperty(HTMLMediaElement.prototype, 'currentTime', { configurable: true, get() { return timeD.get.call(this); }, set(v) { if (!frozen.has(srcD.get.call(this))) timeD.set.call(this, v); } });
      LOG.items.length = 0;
      LOG.warn.length = 0;
      const t0 = performance.now();
      try {
        await loadFiles(files);
      } finally {
        URL.createObjectURL = mk;
        window.VideoDecoder = decoder;
        Object.defineProperty(HTMLMediaElement.prototype, 'src', srcD);
        Object.defineProperty(HTMLMediaElement.prototype, 'currentTime', timeD);
      }
      return { ms: performance.now() - t0, list: LOG.items[0].map((i) => i.id + ' ' + i.name), warn: LOG.warn.slice().sort() };
    }, clip);
    assert.deepEqual(r.list, ['f1 ok.mp4']);
    assert.equal(r.warn.length, 2);
    assert.match(r.warn[0], /^noseek\.mp4/);
    assert.match(r.warn[1], /^stall\.mp4/);
    // Bounded by the waits above, not by the page's own (15 s and 10 s).
    assert.ok(r.ms < 20000, `took ${r.ms} ms`);
  });

  await t.test('the folder picker walks the chosen folder without dot names; cancel is silent, refusal a toast', async () => {
    const r = await page.evaluate(async () => {
      // The origin-private file system stands in for the folder the user would choose.
      const root = await navigator.storage.getDirectory();
      const put = async (dir, name, w) => {
        const c = document.createElement('canvas');
        c.width = w; c.height = 20;
        c.getContext('2d').fillRect(0, 0, w, 20);
        const fh = await dir.getFileHandle(name, { create: true });
        const wr = await fh.createWritable();
        await wr.write(await new Promise((res) => c.toBlob(res, 'image/png')));
        await wr.close();
      };
      await put(root, 'IMG_10.png', 30);
      await put(root, '.hidden.png', 31);
      await put(await root.getDirectoryHandle('.cache', { create: true }), 'c.png', 32);
      await put(await root.getDirectoryHandle('sub', { create: true }), 'IMG_9.png', 33);
      const seen = [];
      const answers = [() => root, () => { throw new DOMException('cancelled', 'AbortError'); }, () => { throw new DOMException('Zugriff verweigert', 'SecurityError'); }];
      window.showDirectoryPicker = async (opts) => { seen.push(opts); return answers.shift()(); };
      try {
        LOG.mat = 'photo';
        LOG.items.length = 0;
        LOG.toasts.length = 0;
        // The payload is not read; the material comes from ZL.
        await HANDLERS.pick({ material: 'video' });
        const list = LOG.items[0].map((i) => i.id + ' ' + i.name);
        const toastsAfterLoad = LOG.toasts.length;
        await HANDLERS.pick({});
        const afterCancel = LOG.toasts.length;
        await HANDLERS.pick({});
        return { seen, list, cancelled: afterCancel === toastsAfterLoad, refused: LOG.toasts.at(-1), items: LOG.items.length };
      } finally {
        delete window.showDirectoryPicker;
        for await (const name of root.keys()) await root.removeEntry(name, { recursive: true });
      }
    });
    assert.deepEqual(r.seen, [{ id: 'zandorlab-in' }, { id: 'zandorlab-in' }, { id: 'zandorlab-in' }]);
    assert.deepEqual(r.list, ['f0 IMG_9.png', 'f1 IMG_10.png']);
    assert.ok(r.cancelled);
    assert.deepEqual(r.refused, ['Zugriff verweigert', false]);
    assert.equal(r.items, 1);
  });

  await t.test('a drop loads its files and ends the dragging state', async () => {
    const r = await page.evaluate(async () => {
      LOG.mat = 'photo';
      LOG.items.length = 0;
      LOG.drag.length = 0;
      const c = document.createElement('canvas');
      c.width = 40; c.height = 30;
      c.getContext('2d').fillRect(0, 0, 40, 30);
      const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
      const dt = new DataTransfer();
      dt.items.add(new File([blob], 'b.png', { type: 'image/png' }));
      dt.items.add(new File([blob], 'a.png', { type: 'image/png' }));
      dt.items.add(new File(['x'], 'readme.txt', { type: 'text/plain' }));
      document.body.dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: dt }));
      document.body.dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: dt }));
      const ev = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt });
      document.body.dispatchEvent(ev);
      await until(() => LOG.items.length === 1, 30000);
      return { prevented: ev.defaultPrevented, drag: LOG.drag, list: LOG.items[0].map((i) => i.id + ' ' + i.name) };
    });
    assert.ok(r.prevented);
    assert.deepEqual(r.drag, [true, false]);
    assert.deepEqual(r.list, ['f0 a.png', 'f1 b.png']);
  });

  await t.test('a drop of which not one file decodes empties the batch and says which and why', async () => {
    const r = await page.evaluate(async () => {
      LOG.items.length = 0;
      LOG.toasts.length = 0;
      const dt = new DataTransfer();
      dt.items.add(new File(['kein Bild'], 'kaputt.jpg', { type: 'image/jpeg' }));
      dt.items.add(new File([Uint8Array.of(0x49, 0x49, 42, 0, 8, 0, 0, 0, 0, 0)], 'leer.nef'));
      document.body.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
      await until(() => LOG.items.length === 1, 30000);
      return { list: LOG.items[0], items: ST.items.length, last: LOG.toasts.at(-1) };
    });
    assert.deepEqual(r, { list: [], items: 0, last: ['Keine der Dateien konnte gelesen werden – kaputt.jpg: Bild nicht lesbar · leer.nef: RAW-Datei unvollständig: IFD bei Byte 8 reicht über das Dateiende', true] });
  });

  // The interface says ready after its first frames, which in a slow web view can come after
  // the user has already picked a folder.
  await t.test('a late ready keeps the files loaded before it or while it comes', async () => {
    const r = await page.evaluate(async () => {
      const c = document.createElement('canvas');
      c.width = 40; c.height = 30;
      c.getContext('2d').fillRect(0, 0, 40, 30);
      const blob = await new Promise((res) => c.toBlob(res, 'image/png'));
      const files = ['a.png', 'b.png'].map((n) => new File([blob], n, { type: 'image/png' }));
      const out = {};
      for (const when of ['after the load', 'during the load']) {
        LOG.mat = 'photo';
        HANDLERS.ready();  // the demo pictures, as at start
        const load = loadFiles(files);
        if (when === 'after the load') await load;
        HANDLERS.ready();
        await load;
        out[when] = { demo: ST.demo, items: ST.items.map((x) => x.id + ' ' + x.name), last: LOG.items.at(-1).map((x) => x.name) };
      }
      return out;
    });
    const files = { demo: false, items: ['f0 a.png', 'f1 b.png'], last: ['a.png', 'b.png'] };
    assert.deepEqual(r, { 'after the load': files, 'during the load': files });
  });

  await t.test('the overlay picker sets the decoded PNG and names it', async () => {
    const chooser = page.waitForEvent('filechooser', { timeout: CHOOSER_MS });
    await page.evaluate(() => WEB.handle('pickOverlay'));
    await (await chooser).setFiles(logo);
    const r = await page.evaluate(async () => {
      await until(() => LOG.overlay.length === 1, 30000);
      return { names: LOG.overlay, size: [ST.overlayImg.naturalWidth, ST.overlayImg.naturalHeight] };
    });
    assert.deepEqual(r, { names: ['logo.png'], size: [100, 50] });
  });

  assert.deepEqual(errors, []);
});


test('a large photo and an animated picture with a large screen are decoded scaled down', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-large-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  execFileSync('convert', ['-size', '6000x4000', 'gradient:navy-gold', path.join(dir, 'large.jpg')]);
  fs.writeFileSync(path.join(dir, 'screen.png'), largeScreenGif(6000, 4000, 50));
  const { page, errors } = await openLoader(t);
  await page.evaluate(() => {
    delete window.showDirectoryPicker;
    delete Window.prototype.showDirectoryPicker;
    // The sizes asked of every decode, on the page and on the workers.
    LOG.asked = [];
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (msg, ...rest) {
      if (msg && msg.file) LOG.asked.push([msg.file.name, msg.options && msg.options.resizeWidth]);
      return post.call(this, msg, ...rest);
    };
    const cib = window.createImageBitmap;
    window.createImageBitmap = (src, ...rest) => {
      if (src instanceof Blob) LOG.asked.push([src.name, rest[0] && rest[0].resizeWidth]);
      return cib(src, ...rest);
    };
  });
  await pickFolder(page, dir);
  const r = await page.evaluate(async () => {
    await until(() => LOG.items.length === 1, 30000);
    return {
      items: ST.items.map((x) => [x.name, x.info.w, x.info.h, x.thumb.width, x.thumb.height]),
      asked: LOG.asked.sort(),
    };
  });
  assert.deepEqual(r.items, [['large.jpg', 6000, 4000, 480, 320], ['screen.png', 6000, 4000, 480, 320]]);
  // Each decoded once, 480 pixels wide: never a full-size bitmap of 96 MB, nor one a frame.
  assert.deepEqual(r.asked, [['large.jpg', 480], ['screen.png', 480]]);
  assert.deepEqual(errors, []);
});
