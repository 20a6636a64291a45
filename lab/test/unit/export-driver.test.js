// The export driver over its targets and outcomes, with fake encoders, sources and targets:
// cancel, one file, several files, failures, name collisions, progress labels, and the
// one-ahead decoding of photos.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fresh } from '../bundle.js';

const plain = (x) => JSON.parse(JSON.stringify(x));
const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));

// A photo item; `bad` makes its decode fail, `nullBlob` its encoding.
const photo = (name, opts = {}) => ({ name, kind: 'photo', file: { name }, st: {}, ...opts });
const clip = (name, opts = {}) => ({ name, kind: 'video', file: { name }, st: {}, ...opts });

// A folder handle of the standard shape; `failOn` names a file whose write fails.
function fakeDir(log, failOn) {
  return {
    async getFileHandle(name, opts) {
      assert.deepEqual(plain(opts), { create: true });
      return {
        async createWritable() {
          return {
            async write(blob) {
              if (name === failOn) throw new Error('Kein Platz auf dem Gerät');
              log.folder.push([name, blob.type]);
              log.blobs.push(blob);
            },
            async close() {},
          };
        },
      };
    },
  };
}

// picker: undefined (no folder picker), 'cancel', 'broken', or 'dir'.
function setup({ items, picker, failOn, zipFails, videoWay } = {}) {
  const log = { progress: [], toasts: [], done: [], downloads: [], folder: [], blobs: [], zip: null, events: [], closed: [], errors: [] };
  const window = {};
  if (picker) {
    window.showDirectoryPicker = async (opts) => {
      log.picker = plain(opts);
      if (picker === 'cancel') throw Object.assign(new Error('abgebrochen'), { name: 'AbortError' });
      if (picker === 'broken') throw Object.assign(new Error('nicht erlaubt'), { name: 'SecurityError' });
      return fakeDir(log, failOn);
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
    async generateAsync(opts) {
      this.opts = plain(opts);
      if (zipFails) throw new Error('Speicher voll');
      return { type: 'application/zip', of: 'zip' };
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
  const ST = { items: items || [], overlayOn: false };
  const PREVIEW_TABLE = { L: 'L-preview', N: 33 };
  const globals = {
    window,
    document,
    console: { error: (e) => log.errors.push(String(e && e.message ? e.message : e)), warn() {}, info() {} },
    toast: (m) => log.toasts.push(m),
    ZL: {
      onProgress: (p, label) => log.progress.push([Math.round(p * 1000) / 1000, label]),
      onDone: (t) => log.done.push(t),
    },
    JSZip,
    URL: { createObjectURL: (b) => `blob:${b.of}`, revokeObjectURL() {} },
    // Real timers, but the download's minute-long clean-up timer must not keep the test alive.
    setTimeout: (fn, ms) => {
      const t = setTimeout(fn, ms);
      if (ms >= 10000) t.unref();
      return t;
    },
    VideoEncoder: videoWay === 'rec' ? undefined : function VideoEncoder() {},
  };
  // Stand-ins for the engine, the decoder and the video exporters around the driver.
  const stubs = {
    'engine/state.js': { ST },
    'engine/gl.js': {
      PREVIEW_TABLE,
      colourTable: (L, N) => ({ L, N, tex: `texture of ${L}` }),
      dropTable: (t) => {
        log.dropped = (log.dropped || []).concat([t.tex]);
        t.tex = null;
      },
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
    },
    'engine/err-text.js': { errText: (e) => (e && e.message ? e.message : String(e)) },
    'media/loader.js': {
      fullSource: async (x) => {
        log.events.push(`decode ${x.name}`);
        await tick(3);
        if (x.bad) throw new Error('Bild nicht lesbar');
        return { of: x.name, width: 40, height: 30, close: () => log.closed.push(x.name) };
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
      },
    },
    'export/video/recorder.js': {
      exportVideoRec: async (x, set, ex, tg, prog) => {
        log.events.push(`rec ${x.name}`);
        prog(1);
      },
    },
  };
  const m = fresh(['media/files.js', 'export/names.js', 'export/target.js', 'export/look.js', 'export/driver.js'], globals, stubs);
  m.ZL = globals.ZL;
  // The fake video exporter writes through the real writeOut.
  const writeOut = m.writeOut;
  return { m, log, ST, PREVIEW_TABLE };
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
        toasts: ['a.jpg: Bild nicht lesbar', 'b.mov: Encoder hat keine Daten geliefert', 'Keine Datei exportiert · 2 fehlgeschlagen'],
        progress: [[0, '1 / 2'], [0.5, '1 / 2'], [0.5, '2 / 2'], [0.75, '2 / 2 · 50 %'], [1, '2 / 2']] },
    },
    {
      what: 'a canvas the encoder refuses fails its item; the other is downloaded alone',
      items: [photo('a.jpg', { nullBlob: true }), photo('b.jpg')],
      want: { done: ['Fertig'], downloads: [['b_ZandorLab.jpg', 'blob:b.jpg']],
        toasts: ['a.jpg: Bild (40 × 30) lässt sich nicht als JPEG speichern', 'Fertig · 1 Datei · Download gestartet · 1 fehlgeschlagen'] },
    },
    {
      what: 'a folder write that fails counts as a failed item; the written file is counted',
      picker: 'dir', failOn: 'b_ZandorLab.jpg', items: [photo('a.jpg'), photo('b.jpg')],
      want: { done: ['Fertig'], folder: [['a_ZandorLab.jpg', 'image/jpeg']],
        toasts: ['b.jpg: Kein Platz auf dem Gerät', 'Fertig · 1 Datei im gewählten Ordner · 1 fehlgeschlagen'] },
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

test('the next photo decodes while the current one renders and encodes, never two ahead', async () => {
  const items = [photo('a.jpg'), photo('b.jpg'), clip('c.mov'), photo('d.jpg'), photo('e.jpg')];
  const { m, log } = setup({ picker: 'dir', items });
  await m.exportAll({}, EX);
  assert.deepEqual(log.events, [
    'decode a.jpg', 'decode b.jpg', 'run a.jpg', 'encode a.jpg',
    'run b.jpg', 'encode b.jpg',
    'wc c.mov',
    'decode d.jpg', 'decode e.jpg', 'run d.jpg', 'encode d.jpg',
    'run e.jpg', 'encode e.jpg',
  ]);
  // Writes keep the item order; every source is released once, right after its run.
  assert.deepEqual(log.folder.map((f) => f[0]), ['a_ZandorLab.jpg', 'b_ZandorLab.jpg', 'c_ZandorLab.mp4', 'd_ZandorLab.jpg', 'e_ZandorLab.jpg']);
  assert.deepEqual(log.closed, ['a.jpg', 'b.jpg', 'd.jpg', 'e.jpg']);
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
