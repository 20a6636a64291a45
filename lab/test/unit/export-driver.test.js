// The export driver over its targets and outcomes, with fake encoders, sources and targets:
// cancel, one file, several files, failures, name collisions, progress labels, and the photo
// pipeline (decode and encode on stand-in workers): the same files in the same order as one
// photo after another, and memory let go item by item.
import test from 'node:test';
import assert from 'node:assert/strict';
import v8 from 'node:v8';
import vm from 'node:vm';
import { fresh } from '../bundle.js';

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

const plain = (x) => JSON.parse(JSON.stringify(x));
const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));

// A photo item; `bad` makes its decode fail, `nullBlob` its encoding.
const photo = (name, opts = {}) => ({ name, kind: 'photo', file: { name }, st: {}, ...opts });
const clip = (name, opts = {}) => ({ name, kind: 'video', file: { name }, st: {}, ...opts });

// A folder handle of the standard shape; `failOn` names a file whose write fails, `closeFails`
// one whose close fails. It keeps no blob (the memory test counts the live ones).
function fakeDir(log, failOn, closeFails) {
  return {
    name: 'Ausgabe',
    async getFileHandle(name, opts) {
      assert.deepEqual(plain(opts), { create: true });
      return {
        async createWritable() {
          return {
            async write(blob) {
              if (name === failOn) throw new Error('Kein Platz auf dem Gerät');
              log.folder.push([name, blob.type]);
              log.blobs.push({ q: blob.q, of: blob.of });
              if (log.atWrite) await log.atWrite(name);
            },
            async close() {
              if (name === closeFails) throw new Error('Datei lässt sich nicht umbenennen');
            },
            async abort() {
              log.aborted.push(name);
            },
          };
        },
      };
    },
  };
}

// picker: undefined (no folder picker), 'cancel', 'broken', or 'dir'. workers: decode and
// encode photos on stand-in workers (each item's `ms` sets how long its decode and encode take);
// without, both fall back to the page as where workers cannot run.
// origin: the picked folder the items came from; resumable: the window can hand folders back to
// a page loaded again after its process was lost (plans then go to `stored`, a web storage).
function setup({ items, picker, failOn, closeFails, zipFails, zipHangs, videoWay, workers, origin = null, resumable = false, stored = new Map() } = {}) {
  const log = { progress: [], toasts: [], done: [], downloads: [], folder: [], blobs: [], zip: null, events: [], closed: [], errors: [], aborted: [], stays: [] };
  // Every full-size thing the export makes, weakly, to see when it is let go.
  const made = { sources: [], pictures: [], blobs: [] };
  const track = (list, o) => (list.push(new WeakRef(o)), o);
  const window = {};
  if (resumable) window.zlResumeFolders = {};
  if (picker) {
    window.showDirectoryPicker = async (opts) => {
      log.picker = plain(opts);
      if (picker === 'cancel') throw Object.assign(new Error('abgebrochen'), { name: 'AbortError' });
      if (picker === 'broken') throw Object.assign(new Error('nicht erlaubt'), { name: 'SecurityError' });
      return fakeDir(log, failOn, closeFails);
    };
  }
  const outC = {
    width: 0,
    height: 0,
    toBlob(cb, type, q) {
      const x = outC.item;
      log.events.push(`encode ${x.name}`);
      setTimeout(() => cb(x.nullBlob ? null : { type, q, size: 10, of: x.name }), 5);
    },
  };
  class JSZip {
    constructor() {
      this.files = [];
      log.zip = this;
    }
    file(name, blob, opts) {
      this.files.push([name, blob.of, plain(opts)]);
    }
    generateInternalStream(opts) {
      this.opts = plain(opts);
      return {
        accumulate: () => {
          if (zipHangs) return new Promise(() => {});
          return zipFails ? Promise.reject(new Error('Speicher voll')) : Promise.resolve({ type: 'application/zip', of: 'zip' });
        },
        pause: () => (log.zipPaused = true),
      };
    }
  }
  const body = { appendChild() {} };
  const document = {
    body,
    createElement: () => ({
      click() {
        log.downloads.push([this.download, this.href]);
      },
      remove() {},
    }),
  };
  const ST = { items: items || [], overlayOn: false, origin };
  const PREVIEW_TABLE = { L: 'L-preview', N: 33 };
  const globals = {
    window,
    document,
    console: { error: (e) => log.errors.push(String(e && e.message ? e.message : e)), warn() {}, info() {} },
    toast: (m, stay) => {
      log.toasts.push(m);
      log.stays.push(!!stay);
    },
    ZL: {
      onProgress: (p, label) => log.progress.push([Math.round(p * 1000) / 1000, label]),
      onDone: (t) => log.done.push(t),
    },
    JSZip,
    localStorage: {
      getItem: (k) => (stored.has(k) ? stored.get(k) : null),
      setItem: (k, v) => stored.set(k, v),
      removeItem: (k) => stored.delete(k),
    },
    btoa: (t) => Buffer.from(t, 'latin1').toString('base64'),
    atob: (t) => Buffer.from(t, 'base64').toString('latin1'),
    URL: { createObjectURL: (b) => `blob:${b.of}`, revokeObjectURL() {} },
    // Real timers, but the download's minute-long clean-up timer must not keep the test alive.
    setTimeout: (fn, ms) => {
      const t = setTimeout(fn, ms);
      if (ms >= 10000) t.unref();
      return t;
    },
    VideoEncoder: videoWay === 'rec' ? undefined : function VideoEncoder() {},
    // The page's next task, without a port that would keep the test process alive.
    MessageChannel: class {
      constructor() {
        const port1 = {};
        this.port1 = port1;
        this.port2 = { postMessage: () => setImmediate(() => port1.onmessage({})) };
      }
    },
    // The picture taken of outC: what it shows at the moment of the call.
    createImageBitmap: async (c) => {
      const x = c.item;
      log.events.push(`snapshot ${x.name}`);
      return track(made.pictures, { of: x.name, nullBlob: x.nullBlob, width: c.width, height: c.height, closed: false, close() { this.closed = true; }, px: new Uint8Array(4096) });
    },
  };
  const late = {};
  // Stand-ins for the engine, the decoder and the video exporters around the driver.
  const stubs = {
    'engine/state.js': { ST },
    'engine/gl.js': {
      MAXTEX: 16384,
      PREVIEW_TABLE,
      colourTable: (L, N) => ({ L, N, tex: `texture of ${L}` }),
      dropTable: (t) => {
        log.dropped = (log.dropped || []).concat([t.tex]);
        t.tex = null;
      },
      releaseBuffers: () => log.events.push('release'),
      releaseTextures: () => log.events.push('release textures'),
      run: (src, w, h, st, set, mode, table, weave) => {
        log.events.push(`run ${src.of}`);
        log.runs = (log.runs || []).concat([[table.L, null, weave, mode]]);
        outC.item = ST.items.find((x) => x.name === src.of);
        return { w, h };
      },
    },
    'engine/compose.js': {
      outC,
      compose: (w, h, overlay) => {
        log.runs[log.runs.length - 1][1] = overlay;
        return Object.assign(outC, { width: w, height: h });
      },
      // A `framed` photo gets a border: it is composed on the canvas before it is encoded.
      composesNothing: () => !outC.item.framed,
    },
    // The pixels read back from the GPU: what the last run drew.
    'engine/read-back.js': {
      readBack: (w, h) => {
        const x = outC.item;
        log.events.push(`read back ${x.name}`);
        return { buffer: track(made.pictures, { of: x.name, nullBlob: x.nullBlob, width: w, height: h, px: new Uint8Array(4096) }) };
      },
    },
    'engine/err-text.js': { errText: (e) => (e && e.message ? e.message : String(e)) },
    'engine/frame-planes.js': { frameReader() {} },
    'engine/frame-out.js': { gradedFrame() {} },
    'media/loader.js': {
      fullSource: async (x) => {
        log.events.push(`decode ${x.name}`);
        await tick(3);
        if (x.bad) throw new Error('Bild nicht lesbar');
        return track(made.sources, { of: x.name, width: 40, height: 30, close: () => log.closed.push(x.name) });
      },
    },
    'media/decode-pool.js': {
      retireDecoders: () => log.events.push('retire decoders'),
      decodePixels: async (file) => {
        if (!workers) throw new late.Unsupported('keine Worker');
        const x = ST.items.find((it) => it.file === file);
        log.events.push(`wdecode ${x.name}`);
        await tick(x.ms || 2);
        if (x.bad) throw new Error('The source image could not be decoded.');
        // Image data: nothing to close, let go by dropping it.
        return track(made.sources, { of: x.name, width: 40, height: 30, data: new Uint8Array(4096) });
      },
    },
    'export/photo/encode-pool.js': {
      ENCODER_STATE: { broken: false },
      encodersUsable: async () => !!workers,
      retireEncoders: () => log.events.push('retire encoders'),
      encodeBitmap: async (bm, type, q) => {
        log.events.push(`wencode ${bm.of}`);
        const x = ST.items.find((it) => it.name === bm.of);
        await tick(x.ms || 2);
        bm.close();
        if (bm.nullBlob) return null;
        return track(made.blobs, { type, q, size: 10, of: bm.of, data: new Uint8Array(4096) });
      },
      encodePixels: async (px, w, h, type, q) => {
        log.events.push(`wencode ${px.of}`);
        const x = ST.items.find((it) => it.name === px.of);
        await tick(x.ms || 2);
        if (px.nullBlob) return null;
        return track(made.blobs, { type, q, size: 10, of: px.of, data: new Uint8Array(4096) });
      },
    },
    // A large photo, graded and encoded in strips straight from its source.
    'export/photo/strip-export.js': {
      encodeInStrips: async (src, w, h, st, set, table, overlay, ex) => {
        log.events.push(`strips ${src.of}`);
        await tick(3);
        return track(made.blobs, { type: ex.pfmt === 'png' ? 'image/png' : 'image/jpeg', q: ex.pfmt === 'png' ? undefined : ex.quality / 100, size: 10, of: src.of });
      },
    },
    'export/video/webcodecs.js': {
      // The page has no VideoDecoder here, so the decoding way is never chosen.
      h264Config: async () => null,
      exportVideoWC: async (x, set, ex, tg, prog) => {
        log.events.push(`wc ${x.name}`);
        prog(0.5);
        if (x.bad) throw new Error('Encoder hat keine Daten geliefert');
        await writeOut(tg, x.name.replace(/\.\w+$/, '_ZandorLab.mp4'), { type: 'video/mp4', of: x.name });
        return x.lacks || [];
      },
    },
    'export/video/recorder.js': {
      exportVideoRec: async (x, set, ex, tg, prog) => {
        log.events.push(`rec ${x.name}`);
        prog(1);
      },
    },
  };
  const m = fresh(['media/files.js', 'media/worker-pool.js', 'export/names.js', 'export/target.js', 'export/look.js', 'export/photo/pipeline.js', 'export/plan.js', 'export/driver.js'], globals, stubs);
  m.ZL = globals.ZL;
  late.Unsupported = m.Unsupported;
  // The fake video exporter writes through the real writeOut.
  const writeOut = m.writeOut;
  return { m, log, ST, PREVIEW_TABLE, made };
}

// How many of the tracked things are still reachable after a full collection.
async function alive(list, open = () => true) {
  await new Promise((r) => setImmediate(r));
  gc();
  return list.filter((ref) => {
    const o = ref.deref();
    return o && open(o);
  }).length;
}

const EX = { pfmt: 'jpg', quality: 85, res: 'orig', acodec: 'aac' };

test('exportAll over targets and outcomes', async (t) => {
  const cases = [
    {
      what: 'cancelled folder choice: nothing, no toast',
      picker: 'cancel', items: [photo('a.jpg')],
      want: { done: [''], toasts: [], downloads: [], folder: [], progress: [] },
    },
    {
      what: 'one photo, no folder picker: one direct download',
      items: [photo('a.jpg')],
      want: { done: ['Fertig'], toasts: ['Fertig · 1 Datei · Download gestartet'], downloads: [['a_ZandorLab.jpg', 'blob:a.jpg']],
        progress: [[0, '1 / 1'], [1, '1 / 1']] },
    },
    {
      what: 'a broken picker falls back to downloads; two photos give one stored ZIP',
      picker: 'broken', items: [photo('a.jpg'), photo('b.png')],
      want: { done: ['Fertig'], toasts: ['Fertig · 2 Dateien · Download gestartet'], downloads: [['Zandor Lab Export.zip', 'blob:zip']],
        zip: [['a_ZandorLab.jpg', 'a.jpg', { binary: true }], ['b_ZandorLab.jpg', 'b.png', { binary: true }]],
        progress: [[0, '1 / 2'], [0.5, '1 / 2'], [0.5, '2 / 2'], [1, '2 / 2'], [1, 'Packe ZIP …']] },
    },
    {
      what: 'folder: every file written at once, same names told apart, case ignored',
      picker: 'dir', items: [photo('a.jpg'), photo('a.png'), photo('A.tif'), clip('a.mov')],
      want: { done: ['Fertig'], toasts: ['Fertig · 4 Dateien im gewählten Ordner'], downloads: [],
        folder: [['a_ZandorLab.jpg', 'image/jpeg'], ['a_ZandorLab (2).jpg', 'image/jpeg'], ['A_ZandorLab (3).jpg', 'image/jpeg'], ['a_ZandorLab.mp4', 'video/mp4']],
        progress: [[0, '1 / 4'], [0.25, '1 / 4'], [0.25, '2 / 4'], [0.5, '2 / 4'], [0.5, '3 / 4'], [0.75, '3 / 4'],
          [0.75, '4 / 4'], [0.875, '4 / 4 · 50 %'], [1, '4 / 4']] },
    },
    {
      what: 'all items fail: no empty ZIP, and the closing toast says so',
      items: [photo('a.jpg', { bad: true }), clip('b.mov', { bad: true })],
      want: { done: ['Fertig'], downloads: [],
        toasts: ['a.jpg: Bild nicht lesbar', 'b.mov: Encoder hat keine Daten geliefert',
          'Keine Datei exportiert · 2 fehlgeschlagen: a.jpg, b.mov – a.jpg: Bild nicht lesbar'],
        stays: [false, false, true],
        progress: [[0, '1 / 2'], [0.5, '1 / 2'], [0.5, '2 / 2'], [0.75, '2 / 2 · 50 %'], [1, '2 / 2']] },
    },
    {
      what: 'a canvas the encoder refuses fails its item; the other is downloaded alone',
      items: [photo('a.jpg', { nullBlob: true }), photo('b.jpg')],
      want: { done: ['Fertig'], downloads: [['b_ZandorLab.jpg', 'blob:b.jpg']],
        toasts: ['a.jpg: Bild (40 × 30) lässt sich nicht als JPEG speichern',
          'Fertig · 1 Datei · Download gestartet · 1 fehlgeschlagen: a.jpg – Bild (40 × 30) lässt sich nicht als JPEG speichern'] },
    },
    {
      what: 'a folder write that fails counts as a failed item; the written file is counted',
      picker: 'dir', failOn: 'b_ZandorLab.jpg', items: [photo('a.jpg'), photo('b.jpg')],
      want: { done: ['Fertig'], folder: [['a_ZandorLab.jpg', 'image/jpeg']],
        toasts: ['b.jpg: Kein Platz auf dem Gerät', 'Fertig · 1 Datei im gewählten Ordner · 1 fehlgeschlagen: b.jpg – Kein Platz auf dem Gerät'],
        stays: [false, true], aborted: ['b_ZandorLab.jpg'] },
    },
    {
      what: 'a close that fails aborts the file too, and the item fails',
      picker: 'dir', closeFails: 'a_ZandorLab.jpg', items: [photo('a.jpg'), photo('b.jpg')],
      want: { aborted: ['a_ZandorLab.jpg'],
        toasts: ['a.jpg: Datei lässt sich nicht umbenennen', 'Fertig · 1 Datei im gewählten Ordner · 1 fehlgeschlagen: a.jpg – Datei lässt sich nicht umbenennen'] },
    },
    {
      what: 'more than three failures: three names and how many more',
      items: ['a', 'b', 'c', 'd', 'e'].map((n) => photo(n + '.jpg', { bad: true })),
      want: { toasts: ['a.jpg: Bild nicht lesbar', 'b.jpg: Bild nicht lesbar', 'c.jpg: Bild nicht lesbar', 'd.jpg: Bild nicht lesbar', 'e.jpg: Bild nicht lesbar',
        'Keine Datei exportiert · 5 fehlgeschlagen: a.jpg, b.jpg, c.jpg und 2 weitere – a.jpg: Bild nicht lesbar'] },
    },
    {
      what: 'clips written without their sound or their WAV are named with the reason, and the message stays',
      picker: 'dir',
      items: [
        clip('a.mov', { lacks: [{ what: 'ohne Ton', why: 'Ton liegt außerhalb der Datei' }, { what: 'ohne WAV', why: 'Ton liegt außerhalb der Datei' }] }),
        clip('b.mp4', { lacks: [{ what: 'ohne WAV', why: 'Kein Platz auf dem Gerät' }] }),
        clip('c.mp4', { lacks: [{ what: 'ohne Ton', why: 'Zeitskala der Tonspur zu grob (1 pro Sekunde)' }] }),
        clip('d.mp4', { bad: true }),
      ],
      want: { toasts: ['d.mp4: Encoder hat keine Daten geliefert',
        'Fertig · 3 Dateien im gewählten Ordner · 1 fehlgeschlagen: d.mp4 – Encoder hat keine Daten geliefert'
          + ' · 2 ohne Ton: a.mov, c.mp4 – a.mov: Ton liegt außerhalb der Datei · 2 ohne WAV: a.mov, b.mp4 – a.mov: Ton liegt außerhalb der Datei'],
      stays: [false, true] },
    },
    {
      what: 'a clip without anything lacking keeps the plain closing message',
      picker: 'dir', items: [clip('a.mov', { lacks: [] })],
      want: { toasts: ['Fertig · 1 Datei im gewählten Ordner'], stays: [false] },
    },
    {
      what: 'control characters never reach a download name',
      items: [photo('zeile\neins\u0007.jpg')],
      want: { downloads: [['zeile_eins__ZandorLab.jpg', 'blob:zeile\neins\u0007.jpg']] },
    },
    {
      what: 'demo pictures in video material are photos; a clip without an encoder is recorded',
      videoWay: 'rec', items: [clip('d.jpg', { demo: true }), clip('c.mov')],
      want: { progress: [[0, '1 / 2'], [0.5, '1 / 2'], [0.5, '2 / 2'], [1, '2 / 2 · 100 %'], [1, '2 / 2']],
        downloads: [['d_ZandorLab.jpg', 'blob:d.jpg']] },
    },
  ];
  for (const c of cases) {
    await t.test(c.what, async () => {
      const { m, log } = setup(c);
      await m.exportAll({}, EX);
      for (const [k, v] of Object.entries(c.want)) {
        const got = k === 'zip' ? log.zip && log.zip.files : log[k];
        assert.deepEqual(plain(got), v, k);
      }
      if (c.picker === 'dir' || c.picker === 'cancel') assert.deepEqual(log.picker, { mode: 'readwrite', id: 'zandorlab-export' });
      if (c.want.zip) assert.deepEqual(log.zip.opts, { type: 'blob', compression: 'STORE' });
    });
  }
});

test('PNG or JPEG at the chosen quality', async () => {
  const cases = [['png', 'image/png', undefined, 'a_ZandorLab.png'], ['jpg', 'image/jpeg', 0.85, 'a_ZandorLab.jpg'], ['tiff', 'image/jpeg', 0.85, 'a_ZandorLab.jpg']];
  for (const [pfmt, type, q, name] of cases) {
    const { m, log } = setup({ picker: 'dir', items: [photo('a.heic')] });
    await m.exportAll({}, { ...EX, pfmt });
    assert.deepEqual(log.folder, [[name, type]], pfmt);
    assert.equal(log.blobs[0].q, q, pfmt);
  }
});

test('an export that stops half-way says which files it saved', async () => {
  const five = ['a', 'b', 'c', 'd', 'e'].map((n) => photo(n + '.jpg'));
  const cases = [
    // Downloads are delivered only at the end: nothing is saved when packing fails.
    [{ zipFails: true, items: five.slice(0, 2) }, null, 'Speicher voll – keine Datei gespeichert'],
    // A folder keeps what was written before the failure.
    [{ picker: 'dir', items: five.slice(0, 2) }, '2 / 2', 'Anzeige kaputt – gespeichert: a_ZandorLab.jpg, b_ZandorLab.jpg'],
    [{ picker: 'dir', items: five }, '5 / 5', 'Anzeige kaputt – gespeichert: a_ZandorLab.jpg, b_ZandorLab.jpg, c_ZandorLab.jpg und 2 weitere'],
  ];
  for (const [opts, breakAt, message] of cases) {
    const { m, log } = setup(opts);
    if (breakAt) {
      const seen = [];
      m.ZL.onProgress = (p, label) => {
        if (label === breakAt && seen.includes(label)) throw new Error('Anzeige kaputt');
        seen.push(label);
      };
    }
    await assert.rejects(m.exportAll({}, EX), { message });
    assert.deepEqual(log.downloads, []);
    assert.deepEqual(log.done, []);
  }
});

test('a stopped ZIP ends the export with a clear error after its time limit', async () => {
  const { m, log } = setup({ zipHangs: true, items: [photo('a.jpg'), photo('b.jpg')] });
  m.ZIP_LIMIT.baseMs = 30;
  await assert.rejects(m.exportAll({}, EX), { message: 'ZIP-Archiv nach 0 s nicht fertig – keine Datei gespeichert' });
  assert.equal(log.zipPaused, true);
  assert.deepEqual(log.downloads, []);
});

const LUT = new Float32Array([0.25, 0.5, 1, 1, -0.125, 2, 3, 1]);

test('a folder export keeps its plan after every file; a page loaded again goes on with the files not yet written', async () => {
  // Same names told apart, a failure and a clip without sound before the page is lost at file 4.
  const batch = () => [photo('a.jpg'), photo('a.png', { bad: true }), clip('a.mov', { lacks: [{ what: 'ohne Ton', why: 'Ton kaputt' }] }),
    photo('A.tif'), clip('b.mov'), photo('c.jpg')];
  const stored = new Map();
  const lost = setup({ picker: 'dir', items: batch(), origin: 'Clips', resumable: true, stored });
  let left = null;
  lost.log.atWrite = async (name) => {
    // What a page lost while it writes its fourth file leaves in web storage.
    if (name === 'A_ZandorLab (2).jpg') left = JSON.parse(stored.get('zandorlab.resume.v1'));
  };
  const set = { lutSize: 33, grain: 10 };
  await lost.m.exportAll(set, EX, LUT);
  assert.equal(stored.size, 0, 'an export that ended keeps no plan');
  assert.deepEqual(plain({ ...left, lut: undefined, settings: undefined }), {
    material: 'photo', input: 'Clips', target: 'Ausgabe', names: ['a.jpg', 'a.png', 'a.mov', 'A.tif', 'b.mov', 'c.jpg'], ex: EX,
    next: 3, used: ['a_zandorlab.jpg', 'a_zandorlab.mp4'], written: ['a_ZandorLab.jpg', 'a_ZandorLab.mp4'],
    failed: [{ name: 'a.png', why: 'Bild nicht lesbar' }], lacking: [['ohne Ton', [{ name: 'a.mov', why: 'Ton kaputt' }]]],
  });
  assert.deepEqual(left.settings, set);
  assert.deepEqual([...lost.m.tableFrom(left.lut)], [...LUT]);

  // The page loaded again: the same batch, the plan's own settings and table, the folder the
  // window handed back with the names given out so far.
  stored.set('zandorlab.resume.v1', JSON.stringify(left));
  const again = setup({ items: batch(), origin: 'Clips', resumable: true, stored });
  const plan = again.m.readPlan();
  await again.m.exportAll(plan.settings, plan.ex, again.m.tableFrom(plan.lut),
    { plan, tg: { dir: fakeDir(again.log), used: new Set(plan.used), written: plan.written.slice() } });
  assert.deepEqual(again.log.folder, [['A_ZandorLab (2).jpg', 'image/jpeg'], ['b_ZandorLab.mp4', 'video/mp4'], ['c_ZandorLab.jpg', 'image/jpeg']]);
  assert.deepEqual(again.log.progress[0], [0.5, '4 / 6']);
  assert.equal(again.log.toasts.at(-1),
    'Fertig · 5 Dateien im gewählten Ordner · 1 fehlgeschlagen: a.png – Bild nicht lesbar · 1 ohne Ton: a.mov – Ton kaputt');
  assert.equal(stored.size, 0);
});

test('no plan where a lost page could not go on: dropped files, downloads, an overlay, no hand-back', async () => {
  const cases = [
    ['dropped files', { picker: 'dir', origin: null, resumable: true }, {}],
    ['downloads', { origin: 'Fotos', resumable: true }, {}],
    ['an overlay picture', { picker: 'dir', origin: 'Fotos', resumable: true }, { overlay: true }],
    ['a window that hands nothing back', { picker: 'dir', origin: 'Fotos', resumable: false }, {}],
  ];
  for (const [what, opts, set] of cases) {
    const stored = new Map();
    const { m } = setup({ ...opts, items: [photo('a.jpg'), photo('b.jpg')], stored });
    const seen = [];
    m.ZL.onProgress = () => seen.push(stored.size);
    await m.exportAll(set, EX, LUT);
    assert.deepEqual([...new Set(seen)], [0], what);
  }
});

// Photos, clips and failures of every kind, with decode and encode times that make later photos
// finish before earlier ones.
const MIXED = () => [
  photo('a.jpg', { ms: 20 }), photo('b.jpg', { ms: 1, framed: true }), photo('c.jpg', { ms: 8, bad: true }), photo('d.jpg', { ms: 15 }),
  clip('e.mov'), photo('f.jpg', { ms: 1, nullBlob: true }), photo('g.jpg', { ms: 12 }), photo('h.jpg', { ms: 3 }),
  photo('i.jpg', { ms: 1 }), clip('j.mov', { bad: true }), photo('k.jpg', { ms: 5 }),
];

test('the pipelined export writes the same files, progress and toasts, in the same order, as one photo after another', async (t) => {
  for (const picker of ['dir', undefined]) {
    await t.test(picker ? 'into a folder' : 'as a download', async () => {
      const one = setup({ picker, items: MIXED() });
      await one.m.exportAll({}, EX);
      const piped = setup({ picker, items: MIXED(), workers: true });
      await piped.m.exportAll({}, EX);
      for (const k of ['folder', 'blobs', 'progress', 'toasts', 'done', 'downloads', 'errors']) assert.deepEqual(plain(piped.log[k]), plain(one.log[k]), k);
      assert.deepEqual(plain(piped.log.zip && piped.log.zip.files), plain(one.log.zip && one.log.zip.files));
      // The pipeline did overlap: a later photo was decoded before an earlier one was encoded.
      const ev = piped.log.events;
      assert.ok(ev.indexOf('wdecode b.jpg') < ev.indexOf('wencode a.jpg'), ev.join(', '));
      // Nothing of a run of photos is graded while a clip exports; every photo, the first and
      // last of a run too, is decoded and encoded on a worker; a failed worker decode is tried
      // again on the page. A picture the composition leaves as it is goes to its encoder as
      // read-back pixels, a framed one as a bitmap of the composed canvas.
      assert.ok(ev.indexOf('wc e.mov') > ev.indexOf('wencode d.jpg') && ev.indexOf('wc e.mov') < ev.indexOf('wdecode f.jpg'), ev.join(', '));
      for (const e of ['wdecode a.jpg', 'wencode d.jpg', 'wdecode f.jpg', 'wencode i.jpg', 'wdecode k.jpg', 'wencode k.jpg', 'decode c.jpg', 'read back a.jpg', 'snapshot b.jpg']) assert.ok(ev.includes(e), e);
      assert.ok(!ev.some((e) => /^(encode|snapshot) [^b]/.test(e) || e === 'read back b.jpg'), ev.join(', '));
    });
  }
});

test('photos in flight stay bounded and each one is let go once it is written', async () => {
  const items = Array.from({ length: 24 }, (_, i) => photo(`p${String(i).padStart(2, '0')}.jpg`, { ms: 1 + ((i * 7) % 5) }));
  const { m, log, made } = setup({ picker: 'dir', items, workers: true });
  const seen = [];
  // At each write: the sources decoded and not yet graded or dropped, and the pictures and blobs
  // that are not written yet, still reachable.
  log.atWrite = async (name) => {
    const sources = await alive(made.sources);
    const pictures = await alive(made.pictures, (o) => !o.closed);
    const blobs = await alive(made.blobs);
    seen.push({ name, sources, pictures, blobs, rendered: made.pictures.length });
  };
  await m.exportAll({}, EX);
  assert.equal(seen.length, 24);
  const most = (k) => Math.max(...seen.map((s) => s[k]));
  assert.ok(most('sources') <= m.AHEAD + 1, `sources ${most('sources')}`);
  assert.ok(most('pictures') + most('blobs') <= m.IN_FLIGHT + 1, `pictures ${most('pictures')}, blobs ${most('blobs')}`);
  // The GPU ran ahead of the writes (it was fed without waiting for them) ...
  assert.ok(seen.some((s, i) => s.rendered > i + 1), JSON.stringify(seen));
  // ... but never further than the bound.
  assert.ok(seen.every((s, i) => s.rendered <= i + m.IN_FLIGHT), JSON.stringify(seen));
  // After the export nothing full-size is left.
  assert.deepEqual([await alive(made.sources), await alive(made.pictures, (o) => !o.closed), await alive(made.blobs)], [0, 0, 0]);
  assert.equal(made.sources.length, 24);
});

test('a large photo goes through alone, and what it no longer needs goes back step by step', async () => {
  // A PNG header of 14204 × 10652 (151 MP): large by what the file says, before any decoding.
  const be32 = (v) => [v >>> 24, (v >>> 16) & 255, (v >>> 8) & 255, v & 255];
  const header = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...be32(13), 0x49, 0x48, 0x44, 0x52, ...be32(14204), ...be32(10652), 8, 6, 0, 0, 0];
  const file = Object.assign(new Blob([Uint8Array.from(header)]), { name: 'L.png' });
  const items = [photo('a.jpg'), photo('b.jpg'), photo('L.png', { file }), photo('c.jpg'), photo('d.jpg')];
  const { m, log } = setup({ picker: 'dir', items, workers: true });
  log.atWrite = (name) => log.events.push(`write ${name}`);
  await m.exportAll({}, EX);
  assert.deepEqual(log.folder.map((f) => f[0]), ['a', 'b', 'L', 'c', 'd'].map((n) => `${n}_ZandorLab.jpg`));
  const ev = log.events;
  const at = (e) => {
    assert.ok(ev.includes(e), `${e} in ${ev.join(', ')}`);
    return ev.indexOf(e);
  };
  // Decoded on the page once every photo before it is written, and nothing graded meanwhile.
  assert.deepEqual(ev.filter((e) => e.endsWith('L.png')), ['decode L.png', 'strips L.png']);
  assert.ok(at('write b_ZandorLab.jpg') < at('decode L.png'));
  // The full-size buffers of the photos before it go first; it is made in strips from its
  // source, which goes once its strips are done.
  assert.deepEqual(ev.slice(at('strips L.png') - 1, at('strips L.png') + 1), ['release', 'strips L.png']);
  assert.ok(log.closed.includes('L.png'));
  assert.ok(at('write L_ZandorLab.jpg') > at('strips L.png'));
  // The next photo is graded only once it is written; the photos around it overlap as before.
  assert.ok(at('write L_ZandorLab.jpg') < at('run c.jpg'));
  assert.ok(at('wencode a.jpg') < at('write a_ZandorLab.jpg') && at('run b.jpg') < at('write a_ZandorLab.jpg'), ev.join(', '));
});

test('an export that stops half-way lets go of what was decoded ahead', async () => {
  const items = Array.from({ length: 20 }, (_, i) => photo(`p${i}.jpg`, { ms: 2 }));
  const { m, made } = setup({ picker: 'dir', items, workers: true });
  m.ZL.onProgress = (p, label) => {
    if (label === '3 / 20' && p > 0.1) throw new Error('Anzeige kaputt');
  };
  await assert.rejects(m.exportAll({}, EX), /Anzeige kaputt/);
  await tick(40);
  assert.deepEqual([await alive(made.sources), await alive(made.pictures, (o) => !o.closed), await alive(made.blobs)], [0, 0, 0]);
  assert.ok(made.sources.length <= 3 + m.IN_FLIGHT + m.AHEAD, `decoded ${made.sources.length}`);
});

test('an export grades and composes with its own table and overlay flag, whatever the interface does meanwhile', () => {
  const { m, log, ST, PREVIEW_TABLE } = setup({ items: [photo('a.jpg')] });
  const look = m.beginExportLook('L-export', 33, 0);
  assert.equal(m.exportLook(), look);
  // A preview request arrives meanwhile with another table and the overlay on.
  PREVIEW_TABLE.L = 'L-preview 2';
  ST.overlayOn = true;
  m.exportShot(look, { of: 'a.jpg' }, 40, 30, {}, {}, -1080, true);
  m.exportShot(m.exportLook(), { of: 'a.jpg' }, 40, 30, {}, {}, 0, false);
  assert.deepEqual(log.runs, [['L-export', false, true, -1080], ['L-export', false, false, 0]]);
  // The export's table goes with it; outside an export the interface's table and switch serve.
  m.endExportLook();
  assert.deepEqual(log.dropped, ['texture of L-export']);
  assert.deepEqual(m.exportLook(), { table: PREVIEW_TABLE, overlay: true });
  m.endExportLook();
  assert.deepEqual(log.dropped, ['texture of L-export']);
});

test('names: control characters replaced, collisions numbered before the extension', () => {
  const { m } = setup();
  assert.equal(m.cleanName('a\tb\r\n\u0000c\u007f\u0085.jpg'), 'a_b___c__.jpg');
  assert.equal(m.cleanName('Übersicht – 1.jpg'), 'Übersicht – 1.jpg');
  const used = new Set();
  assert.deepEqual(['x.jpg', 'X.JPG', 'x.jpg', 'x', 'x', '.hidden', '.hidden'].map((n) => m.claimName(used, n)),
    ['x.jpg', 'X (2).JPG', 'x (3).jpg', 'x', 'x (2)', '.hidden', '.hidden (2)']);
});

test('worker jobs: a worker that never answers ends its job after the time limit and is replaced; one that cannot run sends every job to the page', async () => {
  const log = { made: 0, terminated: 0 };
  // mode per worker made: 'silent' never answers, 'broken' reports that its script cannot run.
  const modes = [];
  class FakeWorker {
    constructor() {
      this.mode = modes[log.made++] || 'echo';
    }
    postMessage(msg) {
      if (this.mode === 'silent') return;
      if (this.mode === 'broken') setTimeout(() => this.onerror({ preventDefault() {} }), 1);
      else setTimeout(() => this.onmessage({ data: { echo: msg.n } }), 1);
    }
    terminate() {
      log.terminated++;
    }
  }
  const globals = { Worker: FakeWorker, URL: { createObjectURL: () => 'blob:w' }, Blob: class {} };
  const { workerPool, Unsupported } = fresh(['media/worker-pool.js'], globals);

  modes.push('silent');
  const pool = workerPool(() => {}, 1, 30, 'Kodieren dauert zu lange');
  const late = pool.run({ n: 1 });
  // Waits for the one worker there may be.
  const next = pool.run({ n: 2 });
  await assert.rejects(late, { message: 'Kodieren dauert zu lange' });
  // The silent worker is gone; the waiting job gets a new one in its place.
  assert.deepEqual(await next, { echo: 2 });
  assert.deepEqual(await pool.run({ n: 3 }), { echo: 3 });
  assert.deepEqual([log.terminated, log.made, pool.state.made], [1, 2, 1]);

  modes.length = 0;
  modes.push(...Array(log.made).fill('echo'), 'broken');
  const bad = workerPool(() => {}, 1, 1000, 'zu lange');
  await assert.rejects(bad.run({ n: 1 }), (e) => e instanceof Unsupported);
  await assert.rejects(bad.run({ n: 2 }), (e) => e instanceof Unsupported);
  assert.equal(bad.state.broken, true);
});
