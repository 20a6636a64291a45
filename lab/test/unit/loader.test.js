// The loader's ordering, ids, slots, tokens and folder walks, with injected decoders and fake
// file-system objects.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fresh } from '../bundle.js';

const plain = (x) => JSON.parse(JSON.stringify(x));
// Arrays made inside the loaded scope belong to another realm; compare their JSON form.
const eq = (a, b, msg) => assert.deepEqual(plain(a), plain(b), msg);
const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));
// The loader's console warnings as [text, the error's message]: one per file that failed.
const warnings = (log) => log.warned.map(([text, e]) => [text, e && e.message]);

// A minimal page: canvases that remember their size, a document that keeps its listeners.
function fakePage(makeVideo) {
  const listeners = {};
  const canvas = () => ({
    width: 0,
    height: 0,
    getContext: () => ({ drawImage() {} }),
    toDataURL(type, q) {
      return `data:${type};base64,${btoa(`q=${q};${this.width}x${this.height}`)}`;
    },
  });
  const document = {
    createElement: (t) => (t === 'canvas' ? canvas() : t === 'video' && makeVideo ? makeVideo() : {}),
    addEventListener: (name, fn) => { listeners[name] = fn; },
  };
  return { document, listeners };
}

function fakeFile(name, opts = {}) {
  return { name, w: 600, h: 400, delay: 0, ...opts };
}

// Loads the media modules with fakes for everything outside them; returns the modules and a log
// of what reached the interface, and of what the loader wrote to the console (kept out of the
// test run's output, and looked at where a file fails on purpose).
function setup(makeVideo) {
  const page = fakePage(makeVideo);
  const log = { toasts: [], items: [], dragging: [], closed: 0, decoded: [], material: 'photo', finish: 0, blobs: new Map(), warned: [], noted: [] };
  const globals = {
    console: { ...console, warn: (...a) => log.warned.push(a), info: (...a) => log.noted.push(a) },
    document: page.document,
    setTimeout,
    clearTimeout,
    window: {},
    ZL: {
      material: () => log.material,
      onItems: (list) => log.items.push(plain(list)),
      dragging: (on) => log.dragging.push(on),
    },
    toast: (msg, stay) => log.toasts.push([msg, !!stay]),
    createImageBitmap: async (f) => {
      log.decoded.push(f.name);
      await tick(f.delay);
      if (f.bad) throw new Error('kaputt');
      return { width: f.w, height: f.h, close: () => { log.closed++; } };
    },
    Image: class {
      decode() { return Promise.reject(new Error('nicht dekodierbar')); }
    },
    // Object URLs name the blobs they stand for, whose bytes the tests read back.
    URL: {
      createObjectURL: (b) => {
        const u = `blob:${log.blobs.size}`;
        log.blobs.set(u, b);
        return u;
      },
      revokeObjectURL() {},
    },
  };
  const stubs = {
    'engine/stats.js': {
      stats: (c) => ({ kelvin: 6500, size: [c.width, c.height] }),
      finishStats: () => { log.finish++; },
    },
    'media/raw.js': {
      rawPreview: async (f) => {
        log.decoded.push(f.name);
        await tick(f.delay);
        if (f.bad) throw new Error('Keine Vorschau im RAW');
        return { width: f.w, height: f.h };
      },
    },
  };
  const m = fresh(['engine/state.js', 'media/files.js', 'media/video.js', 'media/loader.js', 'media/pick.js'], globals, stubs);
  return { m, log, listeners: page.listeners };
}

test('names: extension, base name and the kind filter', () => {
  const { m } = setup();
  const cases = [
    // name, ext, base, photo?, video?
    ['photo.JPEG', 'jpeg', 'photo', true, false],
    ['jpg', 'jpg', 'jpg', true, false],
    ['clip.final.mov', 'mov', 'clip.final', false, true],
    ['ende.', '', 'ende.', false, false],
    ['notes.txt', 'txt', 'notes', false, false],
    ['DSC1.NEF', 'nef', 'DSC1', true, false],
    ['a.webm', 'webm', 'a', false, true],
  ];
  for (const [n, e, b, photo, video] of cases) {
    assert.equal(m.ext(n), e, n);
    assert.equal(m.base(n), b, n);
    assert.equal(m.wanted(n, 'photo'), photo, n);
    assert.equal(m.wanted(n, 'video'), video, n);
  }
});

test('accepted files are filtered by material and sorted by name with numeric collation, stably', () => {
  const { m } = setup();
  const files = ['IMG_10.jpg', 'IMG_2.jpg', 'notes.txt', 'img_3.JPG', 'clip.mov', 'jpg'].map((n) => fakeFile(n));
  eq(m.acceptFiles(files, 'photo').map((f) => f.name), ['IMG_2.jpg', 'img_3.JPG', 'IMG_10.jpg', 'jpg']);
  eq(m.acceptFiles(files, 'video').map((f) => f.name), ['clip.mov']);
  const twins = [fakeFile('a.jpg', { tag: 1 }), fakeFile('b.jpg'), fakeFile('a.jpg', { tag: 2 })];
  eq(m.acceptFiles(twins, 'photo').map((f) => f.tag), [1, 2, null]);
});

test('batch: four workers, ids from positions with gaps, progress at positions 1, 11 and 21', async () => {
  const { m, log } = setup();
  const list = Array.from({ length: 25 }, (_, i) => fakeFile(`IMG_${i}.jpg`));
  let active = 0;
  let most = 0;
  const seen = [];
  const progress = [];
  const done = new Set();
  const { items, failed } = await m.loadBatch(list, 'photo', {
    decode: async (f) => {
      active++;
      most = Math.max(most, active);
      seen.push(f.name);
      // Completion order differs from the list order.
      await tick((list.indexOf(f) * 7) % 5);
      active--;
      done.add(f.name);
      if (f.name === 'IMG_3.jpg') throw new Error('kaputt');
      return { thumb: { width: 48, height: 32 }, info: { w: 600, h: 400 } };
    },
    measure: () => ({ kelvin: 6500 }),
    progress: (k, n) => progress.push([k + 1, n, done.has(list[k].name)]),
  });
  assert.equal(most, 4);
  assert.equal(seen.length, 25);
  assert.equal(new Set(seen).size, 25);
  const ids = items.map((x) => x.id);
  assert.equal(ids.length, 24);
  eq(ids, Array.from({ length: 25 }, (_, i) => 'f' + i).filter((id) => id !== 'f3'));
  assert.ok(items.every((x) => x.name === `IMG_${x.id.slice(1)}.jpg` && x.kind === 'photo'));
  eq(progress, [[1, 25, true], [11, 25, true], [21, 25, true]]);
  eq(failed, [{ name: 'IMG_3.jpg', reason: 'kaputt' }]);
  eq(warnings(log), [['IMG_3.jpg: nicht geladen', 'kaputt']]);
});

test('batch: a failing measurement skips the file; every file failing gives no items', async () => {
  const { m, log } = setup();
  const list = [fakeFile('a.jpg'), fakeFile('b.jpg')];
  const deps = (failMeasure) => ({
    decode: async () => ({ thumb: {}, info: {} }),
    measure: () => { if (failMeasure) throw new Error('Messung'); return {}; },
    progress: () => {},
  });
  eq((await m.loadBatch(list, 'photo', deps(false))).items.map((x) => x.id), ['f0', 'f1']);
  const none = await m.loadBatch(list, 'photo', deps(true));
  eq(none, { items: [], failed: [{ name: 'a.jpg', reason: 'Messung' }, { name: 'b.jpg', reason: 'Messung' }] });
  eq(warnings(log), [['a.jpg: nicht geladen', 'Messung'], ['b.jpg: nicht geladen', 'Messung']]);
  eq(await m.loadBatch([], 'photo', deps(false)), { items: [], failed: [] });
});

test('loadFiles: no accepted file leaves the batch and shows the material\'s message', async () => {
  for (const [mat, text] of [
    ['photo', 'Keine Fotos gefunden (JPG, PNG, HEIC, TIFF oder RAW).'],
    ['video', 'Keine Videos gefunden (MOV, MP4, M4V).'],
  ]) {
    const { m, log } = setup();
    log.material = mat;
    const demo = [{ id: 'd0' }];
    m.ST.items = demo;
    m.ST.demo = true;
    await m.loadFiles([fakeFile(mat === 'video' ? 'a.jpg' : 'a.mov'), fakeFile('notes.txt')]);
    eq(log.toasts, [[text, false]]);
    assert.equal(m.ST.items, demo);
    assert.equal(m.ST.demo, true);
    assert.equal(log.items.length, 0);
  }
});

test('loadFiles: a mixed batch gives items, summaries, toasts and released bitmaps', async () => {
  const { m, log } = setup();
  m.ST.demo = true;
  m.ST.bigCache = { id: 'f0' };
  const files = [
    fakeFile('b.jpg', { w: 6000, h: 4000 }),
    fakeFile('a.png', { w: 300, h: 200 }),
    fakeFile('c.NEF', { w: 1616, h: 1080 }),
    fakeFile('d.jpg', { bad: true }),
    fakeFile('x.txt'),
  ];
  await m.loadFiles(files);
  assert.equal(m.ST.demo, false);
  assert.equal(m.ST.bigCache, null);
  eq(m.ST.items.map((x) => [x.id, x.name, x.kind, x.info.w, x.info.h, x.thumb.width, x.thumb.height]), [
    ['f0', 'a.png', 'photo', 300, 200, 300, 200],
    ['f1', 'b.jpg', 'photo', 6000, 4000, 480, 320],
    ['f2', 'c.NEF', 'photo', 1616, 1080, 480, 321],
  ]);
  assert.equal(log.finish, 1);
  assert.equal(log.closed, 2);
  // The file that failed is named with its reason, and the message stays.
  eq(log.toasts, [['4 Fotos werden geladen …', true], ['1 / 4 geladen …', true], ['1 von 4 Dateien nicht geladen – d.jpg: Bild nicht lesbar', true]]);
  assert.equal(log.items.length, 1);
  eq(log.items[0].map((x) => [x.id, x.name, x.kind, x.kelvin]), [
    ['f0', 'a.png', 'photo', 6500],
    ['f1', 'b.jpg', 'photo', 6500],
    ['f2', 'c.NEF', 'photo', 6500],
  ]);
  eq(warnings(log), [['d.jpg: nicht geladen', 'Bild nicht lesbar']]);
  const before = log.blobs.get(log.items[0][1].before);
  assert.deepEqual([before.type, await before.text()], ['image/jpeg', 'q=0.8;320x213']);
});

test('loadFiles: when not one accepted file decodes, the batch is empty and the user is told which and why', async () => {
  // A clip element that reports an error as soon as it gets its source.
  const badVideo = () => ({
    set src(u) { setTimeout(() => this.onerror && this.onerror()); },
    get src() { return 'blob:x'; },
    removeAttribute() {},
    load() {},
  });
  const cases = [
    ['photo', [fakeFile('a.jpg', { bad: true }), fakeFile('b.NEF', { bad: true })], '2 Fotos werden geladen …',
      'Keine der Dateien konnte gelesen werden – a.jpg: Bild nicht lesbar · b.NEF: Keine Vorschau im RAW',
      [['a.jpg: nicht geladen', 'Bild nicht lesbar'], ['b.NEF: nicht geladen', 'Keine Vorschau im RAW']]],
    ['video', [fakeFile('c.mov'), fakeFile('d.mp4')], '2 Clips werden geladen …',
      // These files are no MP4 at all: the reader's reason goes with the player's failure.
      'Keine der Dateien konnte gelesen werden – c.mov: Video nicht lesbar: Kein moov gefunden · d.mp4: Video nicht lesbar: Kein moov gefunden',
      [['c.mov: nicht geladen', 'Video nicht lesbar: Kein moov gefunden'], ['d.mp4: nicht geladen', 'Video nicht lesbar: Kein moov gefunden']]],
  ];
  for (const [mat, files, loading, failed, warned] of cases) {
    const { m, log } = setup(badVideo);
    log.material = mat;
    m.ST.items = [{ id: 'd0' }];
    m.ST.demo = true;
    await m.loadFiles([...files, fakeFile('notes.txt')]);
    eq(m.ST.items, [], mat);
    assert.equal(m.ST.demo, false);
    eq(log.items, [[]], mat);
    assert.equal(log.finish, 1);
    // It stays readable until the next message.
    eq(log.toasts, [[loading, true], ['1 / 2 geladen …', true], [failed, true]], mat);
    // The console names each file with its error, in the order the files finished.
    eq(warnings(log).sort(), warned, mat);
  }
});

test('the message after a load with failures names at most three files, then how many more', () => {
  const { m } = setup();
  const f = (k) => Array.from({ length: k }, (_, i) => ({ name: `c${i}.mov`, reason: 'Video nicht lesbar' }));
  const cases = [
    [f(1), 5, '1 von 5 Dateien nicht geladen – c0.mov: Video nicht lesbar'],
    [f(3), 3, 'Keine der Dateien konnte gelesen werden – c0.mov: Video nicht lesbar · c1.mov: Video nicht lesbar · c2.mov: Video nicht lesbar'],
    [f(5), 40, '5 von 40 Dateien nicht geladen – c0.mov: Video nicht lesbar · c1.mov: Video nicht lesbar · c2.mov: Video nicht lesbar · und 2 weitere'],
  ];
  for (const [failed, n, text] of cases) assert.equal(m.failedText(failed, n), text);
});

test('loadFiles: of two overlapping loads the later one decides the batch, whichever ends last', async () => {
  const { m, log } = setup();
  const slow = m.loadFiles([fakeFile('old1.jpg', { delay: 60 }), fakeFile('old2.jpg', { delay: 60 })]);
  await tick(5);
  const fast = m.loadFiles([fakeFile('new.jpg')]);
  await fast;
  eq(m.ST.items.map((x) => x.name), ['new.jpg']);
  await slow;
  eq(m.ST.items.map((x) => x.name), ['new.jpg']);
  assert.equal(log.items.length, 1);
  eq(log.items[0].map((x) => x.name), ['new.jpg']);
  assert.equal(log.finish, 1);
  // Bitmaps of the overtaken load are still released.
  assert.equal(log.closed, 3);
  eq(log.noted, [['Ladevorgang von 2 Dateien durch einen neueren ersetzt']]);
  assert.equal(log.toasts.at(-1)[0], '');
});

// A video element that opens at once, reports the given duration and records every seek; with
// seekFails its seek ends in a media error, as WebKitGTK's does when its demuxer loses its place.
function fakeVideo(duration, seeks, { seekFails = false } = {}) {
  const on = { seeked: [], error: [] };
  return {
    videoWidth: 1920,
    videoHeight: 1080,
    duration,
    set src(u) { this._src = u; setTimeout(() => this.onloadedmetadata && this.onloadedmetadata()); },
    get src() { return this._src; },
    addEventListener: (n, f) => on[n].push(f),
    removeEventListener: (n, f) => { on[n] = on[n].filter((g) => g !== f); },
    set currentTime(t) { seeks.push(t); setTimeout(() => on[seekFails ? 'error' : 'seeked'].slice().forEach((f) => f())); },
    removeAttribute() {},
    load() {},
  };
}

test('videoFrame: the frame is taken halfway into short clips, at 1 s otherwise, at 0 without a duration', async () => {
  // [duration, seek]
  const cases = [[0.8, 0.4], [10, 1], [2, 1], [NaN, 0], [0, 0], [Infinity, 1]];
  for (const [dur, at] of cases) {
    const seeks = [];
    const { m } = setup(() => fakeVideo(dur, seeks));
    const { c, info } = await m.videoFrame(fakeFile('clip.mov'), 480);
    eq(seeks, [at], `duration ${dur}`);
    eq([c.width, c.height], [480, 270]);
    assert.deepEqual([info.w, info.h], [1920, 1080]);
    assert.ok(Object.is(info.dur, dur));
  }
});

test('a clip element asks for the metadata only and gives its media back after its frame or its failure', async () => {
  for (const fails of [false, true]) {
    const seeks = [];
    let v;
    const { m } = setup(() => {
      v = fakeVideo(10, seeks);
      v.calls = [];
      v.removeAttribute = (a) => v.calls.push(`remove ${a}`);
      v.load = () => v.calls.push('load');
      if (fails) Object.defineProperty(v, 'src', { set() { setTimeout(() => v.onerror()); }, get: () => 'blob:x' });
      return v;
    });
    const got = m.videoFrame(fakeFile('clip.mov'), 480);
    if (fails) await assert.rejects(got, { message: 'Video nicht lesbar: Kein moov gefunden' });
    else await got;
    assert.equal(v.preload, 'metadata');
    // The source's removal alone keeps the element's pipeline; load() without a source ends it.
    eq(v.calls, ['remove src', 'load'], fails ? 'failed' : 'loaded');
  }
});

test('a media error while seeking fails the clip at once, not after the seek\'s time limit', async () => {
  const { m } = setup(() => fakeVideo(10, [], { seekFails: true }));
  // Without the error's own handling the seek would end by its limit, with the limit's message.
  m.VIDEO_WAIT.seek = 200;
  await assert.rejects(m.videoFrame(fakeFile('clip.mov'), 480), { message: 'Video nicht lesbar' });
});

// Fake folder handles of the File System Access API.
function dirHandle(name, kids) {
  return {
    kind: 'directory',
    name,
    async *values() { for (const k of kids) yield k; },
  };
}
function fileHandle(name) {
  return { kind: 'file', name, getFile: async () => fakeFile(name) };
}

test('walkDir: depth first in the platform\'s order, names beginning with "." skipped', async () => {
  const { m } = setup();
  const root = dirHandle('root', [
    fileHandle('b.jpg'),
    dirHandle('sub', [fileHandle('c.jpg'), dirHandle('deep', [fileHandle('d.jpg')])]),
    fileHandle('.hidden.jpg'),
    dirHandle('.cache', [fileHandle('e.jpg')]),
    fileHandle('a.jpg'),
  ]);
  const out = await m.walkDir(root, []);
  eq(out.map((f) => f.name), ['b.jpg', 'c.jpg', 'd.jpg', 'a.jpg']);
});

// Fake drag-and-drop entries: directories hand out their children in batches.
function fileEntry(name, fail) {
  return { isFile: true, isDirectory: false, name, file: (ok, err) => setTimeout(() => (fail ? err(new Error('x')) : ok(fakeFile(name)))) };
}
function dirEntry(name, kids, { batch = 2, failAt = -1 } = {}) {
  return {
    isFile: false,
    isDirectory: true,
    name,
    createReader() {
      let i = 0;
      let call = 0;
      return {
        readEntries(ok, err) {
          const n = call++;
          setTimeout(() => {
            if (n === failAt) return err(new Error('lesen'));
            ok(kids.slice(i, (i += batch)));
          });
        },
      };
    },
  };
}

test('entryFiles: batches read until empty, dot names kept, unreadable entries contribute nothing', async () => {
  const { m } = setup();
  const tree = dirEntry('drop', [
    fileEntry('a.jpg'),
    fileEntry('.hidden.jpg'),
    dirEntry('.cache', [fileEntry('c.jpg'), fileEntry('d.jpg'), fileEntry('e.jpg')]),
    fileEntry('broken.jpg', true),
    dirEntry('bad', [fileEntry('x.jpg'), fileEntry('y.jpg'), fileEntry('z.jpg')], { failAt: 1 }),
    { isFile: false, isDirectory: false, name: 'odd' },
    fileEntry('b.jpg'),
  ]);
  const out = [];
  await m.entryFiles(tree, out);
  eq(out.map((f) => f.name), ['a.jpg', '.hidden.jpg', 'c.jpg', 'd.jpg', 'e.jpg', 'b.jpg']);
});

test('drop: entries are walked when the drop offers them, else its plain file list', async () => {
  const { m } = setup();
  const withEntries = {
    items: [{ webkitGetAsEntry: () => dirEntry('d', [fileEntry('a.jpg')]) }, { webkitGetAsEntry: () => fileEntry('b.jpg') }],
    files: [fakeFile('ignored.jpg')],
  };
  eq((await m.dropFiles(withEntries)).map((f) => f.name), ['a.jpg', 'b.jpg']);
  const noEntries = { items: [{ webkitGetAsEntry: () => null }], files: [fakeFile('p.jpg')] };
  eq((await m.dropFiles(noEntries)).map((f) => f.name), ['p.jpg']);
  eq(await m.dropFiles(null), []);
});

test('drag listeners: one dragging(true) across nested elements; leaving or dropping ends it', async () => {
  const { log, listeners } = setup();
  const ev = () => ({ preventDefault() { this.prevented = true; }, dataTransfer: { items: [], files: [] } });
  const e1 = ev();
  listeners.dragenter(e1);
  listeners.dragenter(ev());
  listeners.dragleave(ev());
  eq(log.dragging, [true]);
  assert.ok(e1.prevented);
  listeners.dragleave(ev());
  listeners.dragleave(ev());
  eq(log.dragging, [true, false, false]);
  listeners.dragenter(ev());
  const drop = ev();
  listeners.drop(drop);
  assert.ok(drop.prevented);
  eq(log.dragging, [true, false, false, true, false]);
  // Dropped text carries no file: the material's message.
  await tick(5);
  eq(log.toasts, [['Keine Fotos gefunden (JPG, PNG, HEIC, TIFF oder RAW).', false]]);
});
