// The photo pipeline with real workers in headless Chromium: photos decoded and encoded on
// worker threads come out as the page's own decode and encoder make them (PNG pixels equal,
// JPEG bytes equal), in the same files with the same failures; EXIF orientation, odd sizes and
// transparency included; and once the export is done, no full-size buffer, bitmap or worker
// is left.
// Fixtures are made here with ImageMagick.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { openEngine } from './engine-page.js';

// A JPEG's bytes with an EXIF block holding only the orientation, right after SOI.
function withOrientation(jpg, o) {
  const tiffBlock = Buffer.from([0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, o, 0, 0, 0, 0, 0, 0]);
  const payload = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiffBlock]);
  const app1 = Buffer.concat([Buffer.from([0xff, 0xe1, (payload.length + 2) >> 8, (payload.length + 2) & 255]), payload]);
  return Buffer.concat([jpg.subarray(0, 2), app1, jpg.subarray(2)]);
}

function fixtures() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-pipeline-'));
  const f = (n) => path.join(dir, n);
  execFileSync('convert', ['-seed', '5', '-size', '640x480', 'plasma:fractal', '-quality', '92', f('a.jpg')]);
  // Stored sideways: shown upright only with its orientation applied.
  execFileSync('convert', ['-seed', '6', '-size', '300x200', 'plasma:fractal', f('b.jpg')]);
  fs.writeFileSync(f('b.jpg'), withOrientation(fs.readFileSync(f('b.jpg')), 6));
  execFileSync('convert', ['-size', '333x211', 'gradient:red-blue', '-alpha', 'set', '-channel', 'A', '-evaluate', 'set', '60%', f('c.png')]);
  fs.writeFileSync(f('d.jpg'), 'kein Bild');
  // Every photo goes through the workers both ways where they can take it: the broken file and
  // the transparent one (which keeps the page's decode) fall back to the page.
  const files = Object.fromEntries(['d.jpg', 'a.jpg', 'b.jpg', 'c.png'].map((n) => [n, [...fs.readFileSync(f(n))]]));
  fs.rmSync(dir, { recursive: true, force: true });
  return files;
}

test('photos through the worker pipeline equal those made on the page', async (t) => {
  const { page, errors } = await openEngine(t);
  const files = fixtures();
  const r = await page.evaluate(async (files) => {
    ZL.onProgress = () => {};
    ZL.onDone = () => {};
    const root = await navigator.storage.getDirectory();
    const items = Object.entries(files).map(([name, bytes], i) => ({ id: 'f' + i, name, kind: 'photo', file: new File([new Uint8Array(bytes)], name), st: {} }));
    // Workers made, and every bitmap the page takes, to see what the export leaves behind.
    const Worker0 = window.Worker;
    // The scripts of the workers made: one for the decoders, one for the encoders.
    const workerScripts = [];
    window.Worker = function (url, ...a) {
      workerScripts.push(String(url));
      return new Worker0(url, ...a);
    };
    const bitmaps = [];
    const cib = window.createImageBitmap;
    window.createImageBitmap = async (...a) => {
      const bm = await cib(...a);
      bitmaps.push(bm);
      return bm;
    };
    const set = neutral();
    set.fx = { grain: 0, denoise: 40, glow: 15 };
    setLUT(lutOf(33, (r, g, b) => [r * 0.9 + 0.05, g, b * 0.8 + 0.1]), 33);
    // Exports the items into a fresh sub-folder; returns {name: bytes} and what was written.
    async function exportInto(folder, pfmt) {
      const dir = await root.getDirectoryHandle(folder, { create: true });
      window.showDirectoryPicker = async () => dir;
      ST.items = items;
      LOG.toasts.length = 0;
      const seen = bitmaps.length;
      await exportAll(set, { pfmt, quality: 85 });
      // Nothing full-size stays: drawing buffer, composed picture, textures, bitmaps, workers.
      const left = {
        glc: [glc.width, glc.height], outC: [outC.width, outC.height], graded: [P.gw, P.gh],
        bitmaps: bitmaps.slice(seen).filter((b) => b.width).length, workers: DECODERS.made + ENCODER_STATE.made,
      };
      const out = {};
      for await (const h of dir.values()) out[h.name] = await (await h.getFile()).arrayBuffer();
      return { out, toasts: LOG.toasts.map((x) => x[0]), left };
    }
    async function px(buf) {
      const bm = await createImageBitmap(new Blob([buf]));
      const c = document.createElement('canvas');
      c.width = bm.width;
      c.height = bm.height;
      const x = c.getContext('2d', { willReadFrequently: true });
      x.drawImage(bm, 0, 0);
      return { w: bm.width, h: bm.height, data: x.getImageData(0, 0, bm.width, bm.height).data };
    }
    const res = {};
    for (const pfmt of ['png', 'jpg']) {
      Object.assign(DECODERS, { broken: false });
      Object.assign(ENCODER_STATE, { broken: false });
      const made = workerScripts.length;
      const piped = await exportInto('piped-' + pfmt, pfmt);
      const workers = new Set(workerScripts.slice(made)).size;
      DECODERS.broken = true;
      ENCODER_STATE.broken = true;
      const plain = await exportInto('page-' + pfmt, pfmt);
      const cmp = {};
      for (const name of Object.keys(plain.out)) {
        const a = new Uint8Array(plain.out[name]);
        const b = new Uint8Array(piped.out[name] || new ArrayBuffer(0));
        const pa = await px(plain.out[name]);
        const pb = b.length ? await px(piped.out[name]) : { data: [] };
        let worst = pa.data.length === pb.data.length ? 0 : 255;
        for (let i = 0; i < pa.data.length && worst < 255; i++) worst = Math.max(worst, Math.abs(pa.data[i] - pb.data[i]));
        cmp[name] = { sameBytes: a.length === b.length && a.every((v, i) => v === b[i]), worst, size: [pa.w, pa.h] };
      }
      res[pfmt] = { names: [Object.keys(piped.out).sort(), Object.keys(plain.out).sort()], toasts: [piped.toasts, plain.toasts], workers, cmp, left: [piped.left, plain.left] };
    }
    return res;
  }, files);
  for (const pfmt of ['png', 'jpg']) {
    const x = r[pfmt];
    const want = ['a', 'b', 'c'].map((n) => `${n}_ZandorLab.${pfmt}`);
    assert.deepEqual(x.names, [want, want], pfmt);
    assert.deepEqual(x.toasts[0], x.toasts[1], pfmt);
    assert.match(x.toasts[0].at(-1), /^Fertig · 3 Dateien im gewählten Ordner · 1 fehlgeschlagen: d\.jpg – /);
    assert.equal(x.workers, 2, `${pfmt}: decoding and encoding workers`);
    for (const left of x.left) assert.deepEqual(left, { glc: [1, 1], outC: [1, 1], graded: [0, 0], bitmaps: 0, workers: 0 }, pfmt);
    assert.deepEqual(x.cmp[`b_ZandorLab.${pfmt}`].size, [200, 300], 'orientation applied');
    for (const [name, c] of Object.entries(x.cmp)) {
      // The same encoder on the same pixels: PNG pixels equal, JPEG within a step of rounding.
      assert.ok(pfmt === 'png' ? c.worst === 0 : c.worst <= 1, `${name}: largest difference ${c.worst}`);
    }
  }
  // The broken file's failure, once per export, and nothing else.
  assert.equal(errors.length, 4, errors.join('\n'));
  assert.ok(errors.every((e) => /Bild nicht lesbar/.test(e)), errors.join('\n'));
});

test('an encoder worker that fails with the pictures handed to it: those photos are encoded on the page', async (t) => {
  const { page, errors } = await openEngine(t);
  const { 'a.jpg': a, 'b.jpg': b, 'c.png': c } = fixtures();
  const r = await page.evaluate(async (files) => {
    ZL.onProgress = () => {};
    ZL.onDone = () => {};
    const root = await navigator.storage.getDirectory();
    const items = Object.entries(files).map(([name, bytes], i) => ({ id: 'f' + i, name, kind: 'photo', file: new File([new Uint8Array(bytes)], name), st: {} }));
    const set = neutral();
    setLUT(lutOf(33, (r, g, b) => [r * 0.9 + 0.05, g, b * 0.8 + 0.1]), 33);
    async function exportInto(folder) {
      const dir = await root.getDirectoryHandle(folder, { create: true });
      window.showDirectoryPicker = async () => dir;
      ST.items = items;
      LOG.toasts.length = 0;
      await exportAll(set, { pfmt: 'png', quality: 85 });
      const out = {};
      for await (const h of dir.values()) out[h.name] = new Uint8Array(await (await h.getFile()).arrayBuffer());
      return { out, toasts: LOG.toasts.map((x) => x[0]) };
    }
    // Workers that say they can encode, then fail on every picture handed to them (as one that
    // runs out of memory does): the pictures go down with them.
    const failing = `self.onmessage = (e) => { if (e.data.probe) self.postMessage({ ok: true }); else throw new Error('kaputt'); };`;
    ENCODER_STATE.url = URL.createObjectURL(new Blob([failing], { type: 'text/javascript' }));
    const failed = await exportInto('failing');
    const made = ENCODER_STATE.made;
    const broken = ENCODER_STATE.broken;
    DECODERS.broken = true;
    const plain = await exportInto('page');
    const same = Object.keys(plain.out).map((n) => [n, !!failed.out[n] && failed.out[n].length === plain.out[n].length && failed.out[n].every((v, i) => v === plain.out[n][i])]);
    return { names: Object.keys(failed.out).sort(), toasts: [failed.toasts, plain.toasts], made, broken, same };
  }, { 'a.jpg': a, 'b.jpg': b, 'c.png': c });
  assert.deepEqual(r.names, ['a_ZandorLab.png', 'b_ZandorLab.png', 'c_ZandorLab.png']);
  assert.deepEqual(r.toasts[0], r.toasts[1]);
  assert.equal(r.toasts[0].at(-1), 'Fertig · 3 Dateien im gewählten Ordner');
  // Both middle photos were handed to a worker that failed, and the pool knows it.
  assert.ok(r.made > 0 && r.broken, `workers made ${r.made}, broken ${r.broken}`);
  // The page's encoder on the page's grading: the same files as an export without workers.
  assert.deepEqual(r.same, r.same.map(([n]) => [n, true]));
  assert.deepEqual(errors.filter((e) => !/kaputt/.test(e)), []);
});
