// The committed static files of dist/ and the window icon (made by scripts/make-dist-assets.py).
import test from 'node:test';
import assert from 'node:assert';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const ROOT = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const read = (rel) => fs.readFileSync(path.join(ROOT, rel));

// PNG: signature, chunk list, IHDR fields; the image data must inflate to exactly one
// filter byte plus width * 4 bytes per row for 8-bit RGBA.
function pngInfo(buf) {
  assert.deepStrictEqual([...buf.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'PNG signature');
  const chunks = [];
  const idat = [];
  for (let at = 8; at < buf.length;) {
    const len = buf.readUInt32BE(at);
    const kind = buf.toString('latin1', at + 4, at + 8);
    chunks.push(kind);
    if (kind === 'IDAT') idat.push(buf.subarray(at + 8, at + 8 + len));
    at += 12 + len;
  }
  return {
    width: buf.readUInt32BE(16), height: buf.readUInt32BE(20), depth: buf[24], colourType: buf[25],
    chunks, pixels: zlib.inflateSync(Buffer.concat(idat)),
  };
}

test('start page is the exact one-line redirect', () => {
  assert.strictEqual(read('dist/index.html').toString('utf8'),
    '<!doctype html><meta charset="utf-8"><title>Zandor Lab</title>' +
    '<style>html,body{margin:0;background:#181818}</style>' +
    '<script>location.replace("zandor-lab/index.html")</script>\n');
});

test('pictures have their sizes as 8-bit RGBA PNG without time chunks', () => {
  const table = [
    ['dist/assets/appicons/zandor-lab-180.png', 180, 180],
    ['dist/assets/appicons/zandor-lab-512.png', 512, 512],
    ['dist/assets/logo-mark-white.png', 291, 64],
    ['dist/assets/logo-mark-dark.png', 291, 64],
    ['dist/assets/logo-word-white.png', 400, 81],
    ['dist/assets/logo-word-dark.png', 400, 81],
    ['dist/assets/icons/lab.png', 256, 256],
    ['shell/icons/icon.png', 256, 256],
  ];
  for (const [file, w, h] of table) {
    const p = pngInfo(read(file));
    assert.deepStrictEqual([p.width, p.height, p.depth, p.colourType], [w, h, 8, 6], file);
    assert.strictEqual(p.chunks[0], 'IHDR', file);
    assert.strictEqual(p.chunks.at(-1), 'IEND', file);
    assert.ok(!p.chunks.includes('tIME') && !p.chunks.includes('tEXt'), `${file}: ${p.chunks}`);
    assert.strictEqual(p.pixels.length, h * (1 + 4 * w), file);
  }
});

// WOFF 1.0: 44-byte header, then 20-byte table entries (tag, offset, compLength,
// origLength, checksum); a table is zlib-compressed when compLength < origLength.
function woffTables(buf) {
  assert.strictEqual(buf.toString('latin1', 0, 4), 'wOFF');
  assert.strictEqual(buf.readUInt32BE(8), buf.length, 'length field');
  const tables = {};
  for (let i = 0; i < buf.readUInt16BE(12); i++) {
    const e = 44 + 20 * i;
    const [off, comp, orig] = [buf.readUInt32BE(e + 4), buf.readUInt32BE(e + 8), buf.readUInt32BE(e + 12)];
    const raw = buf.subarray(off, off + comp);
    tables[buf.toString('latin1', e, e + 4)] = comp < orig ? zlib.inflateSync(raw) : raw;
  }
  return tables;
}

function windowsNames(name) {
  const out = {};
  const strings = name.readUInt16BE(4);
  for (let i = 0; i < name.readUInt16BE(2); i++) {
    const r = 6 + 12 * i;
    if (name.readUInt16BE(r) !== 3) continue;
    const len = name.readUInt16BE(r + 8);
    const at = strings + name.readUInt16BE(r + 10);
    out[name.readUInt16BE(r + 6)] = Buffer.from(name.subarray(at, at + len)).swap16().toString('utf16le');
  }
  return out;
}

test('fonts are WOFF 1.0 of the family Benzin at weights 400 and 800', () => {
  for (const [file, weight, sub] of [['dist/assets/benzin-400.woff', 400, 'Regular'],
    ['dist/assets/benzin-800.woff', 800, 'Bold']]) {
    const t = woffTables(read(file));
    const n = windowsNames(t.name);
    assert.deepStrictEqual([n[1], n[2], n[4], n[6]], ['Benzin', sub, `Benzin ${sub}`, `Benzin-${sub}`], file);
    assert.ok(!/DejaVu Sans|Vera/.test(n[1] + n[4] + n[6]), file);
    assert.strictEqual(t['OS/2'].readUInt16BE(4), weight, file);
    assert.ok(t.glyf && t.cmap, file);
  }
  assert.match(read('dist/assets/benzin-LICENSE.txt').toString('utf8'), /Bitstream Vera/);
});

test('icon.ico holds six 32-bit PNG images of 16 to 256 pixels', () => {
  const buf = read('shell/icons/icon.ico');
  assert.deepStrictEqual([buf.readUInt16BE(0), buf.readUInt16LE(2), buf.readUInt16LE(4)], [0, 1, 6]);
  const sizes = [];
  for (let i = 0; i < 6; i++) {
    const e = 6 + 16 * i;
    const size = buf[e] || 256;
    assert.strictEqual(buf[e + 1] || 256, size);
    assert.strictEqual(buf.readUInt16LE(e + 6), 32, 'bit count');
    const [len, off] = [buf.readUInt32LE(e + 8), buf.readUInt32LE(e + 12)];
    assert.ok(off + len <= buf.length);
    const p = pngInfo(buf.subarray(off, off + len));
    assert.deepStrictEqual([p.width, p.height, p.depth, p.colourType], [size, size, 8, 6]);
    sizes.push(size);
  }
  assert.deepStrictEqual(sizes, [16, 24, 32, 48, 64, 256]);
});
