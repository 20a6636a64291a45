// Picture sizes from file headers: a table of headers made here byte by byte (sizes no real
// file of this test could afford), real files of every format made by ImageMagick, and the
// loader refusing an oversized picture before anything decodes it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {
  JPEG_WALK_LIMIT, MAX_PHOTO_PIXELS, blobSource, bytesSource, headerTooLongText, noSizeText, readPhotoSize, refuseHugePhoto, tooLargeText,
} from '../../src/media/image-header.js';
import { fresh } from '../bundle.js';
import * as Raw from '../../src/media/raw.js';
import * as F from '../fixtures/raw-fixtures.js';

const be32 = (v) => [v >>> 24, (v >>> 16) & 255, (v >>> 8) & 255, v & 255];
const be16 = (v) => [v >> 8, v & 255];
const le16 = (v) => [v & 255, v >> 8];
const le24 = (v) => [v & 255, (v >> 8) & 255, v >> 16];
const le32 = (v) => [v & 255, (v >>> 8) & 255, (v >>> 16) & 255, v >>> 24];
const text = (s) => [...Buffer.from(s, 'latin1')];
const box = (type, body) => [...be32(8 + body.length), ...text(type), ...body];

const HEADERS = {
  png: (w, h) => [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...be32(13), ...text('IHDR'), ...be32(w), ...be32(h), 8, 6, 0, 0, 0],
  // SOI, a comment, then a baseline or a progressive frame header.
  jpeg: (w, h, sof = 0xc0) => [0xff, 0xd8, 0xff, 0xfe, ...be16(5), 1, 2, 3, 0xff, sof, ...be16(11), 8, ...be16(h), ...be16(w), 1, 1, 0x11, 0],
  gif: (w, h) => [...text('GIF89a'), ...le16(w), ...le16(h), 0, 0, 0],
  bmp: (w, h) => [...text('BM'), ...le32(0), ...le32(0), ...le32(54), ...le32(40), ...le32(w), ...le32(-h), ...le16(1), ...le16(24)],
  webpVP8X: (w, h) => [...text('RIFF'), ...le32(30), ...text('WEBPVP8X'), ...le32(10), 0, 0, 0, 0, ...le24(w - 1), ...le24(h - 1)],
  webpVP8L: (w, h) => {
    const bits = ((w - 1) | ((h - 1) << 14)) >>> 0;
    return [...text('RIFF'), ...le32(30), ...text('WEBPVP8L'), ...le32(5), 0x2f, ...le32(bits), 0, 0, 0, 0, 0];
  },
  webpVP8: (w, h) => [...text('RIFF'), ...le32(30), ...text('WEBPVP8 '), ...le32(10), 0, 0, 0, 0x9d, 0x01, 0x2a, ...le16(w), ...le16(h)],
  // Big-endian TIFF whose first IFD lies past a gap, width as SHORT and height as LONG.
  tiff: (w, h) => [...text('MM'), 0, 42, ...be32(16), ...new Array(8).fill(0), ...be16(2),
    ...be16(256), ...be16(3), ...be32(1), ...be16(w), 0, 0, ...be16(257), ...be16(4), ...be32(1), ...be32(h)],
  // A HEIF whose picture data comes first; the meta box holds a small thumbnail extent and the whole one.
  heif: (w, h) => [...box('ftyp', text('heic\0\0\0\0mif1heic')), ...box('mdat', new Array(300).fill(7)),
    ...box('meta', [0, 0, 0, 0, ...box('hdlr', new Array(24).fill(0)),
      ...box('iprp', box('ipco', [...box('ispe', [0, 0, 0, 0, ...be32(160), ...be32(120)]),
        ...box('ispe', [0, 0, 0, 0, ...be32(w), ...be32(h)])]))])],
};

// A JPEG XL code stream's signature and size header, written bit by bit from the lowest bit.
function jxl(w, h) {
  const out = [0xff, 0x0a];
  let acc = 0, n = 0;
  const put = (v, bits) => {
    for (let i = 0; i < bits; i++) {
      acc |= ((v >>> i) & 1) << n;
      if (++n === 8) { out.push(acc); acc = 0; n = 0; }
    }
  };
  if (w % 8 === 0 && h % 8 === 0 && w <= 256 && h <= 256) {
    put(1, 1); put(h / 8 - 1, 5); put(0, 3); put(w / 8 - 1, 5);
  } else {
    put(0, 1); put(2, 2); put(h - 1, 18); put(0, 3); put(2, 2); put(w - 1, 18);
  }
  put(0, 7);
  return [...out, ...new Array(16).fill(0)];
}

test('sizes from headers made byte by byte', async () => {
  const cases = [];
  for (const [format, make] of Object.entries(HEADERS)) {
    cases.push([format, make(640, 480), 640, 480]);
    cases.push([`${format} bomb`, make(format.startsWith('webp') ? 16383 : 20000, format.startsWith('webp') ? 16383 : 20000)]);
  }
  cases.push(['jpeg progressive', HEADERS.jpeg(3000, 2000, 0xc2), 3000, 2000]);
  cases.push(['jxl small', jxl(64, 48), 64, 48]);
  cases.push(['jxl bomb', jxl(20000, 20000), 20000, 20000]);
  for (const [name, bytes, w = null, h = null] of cases) {
    const got = await readPhotoSize(bytesSource(Uint8Array.from(bytes)));
    assert.ok(got, name);
    if (w !== null) assert.deepEqual([got.width, got.height], [w, h], name);
    else assert.ok(got.width * got.height > 250e6, `${name}: ${got.width} × ${got.height}`);
  }
  // No size to read: another format, or a header cut short or with image data before its frame.
  for (const [name, bytes] of [
    ['text', text('hello, not a picture at all')],
    ['empty', []],
    ['png cut short', HEADERS.png(640, 480).slice(0, 20)],
    ['jpeg without a frame header', [0xff, 0xd8, 0xff, 0xda, 0, 4, 0, 0, 0xff, 0xd9]],
    ['jpeg segment past the end', [0xff, 0xd8, 0xff, 0xe1, 0xff, 0xff, 1, 2]],
    ['heif without extents', box('ftyp', text('avif\0\0\0\0'))],
  ]) {
    assert.equal(await readPhotoSize(bytesSource(Uint8Array.from(bytes))), null, name);
  }
});

// JPEG headers that only a hostile or broken file has: the walk passes each byte once, reads
// a window at a time, and gives up with its own text at JPEG_WALK_LIMIT. Counted reads show
// both; a walk that went back to the file for every marker would make millions of them.
function jpegWalk({ fill = 0, segments = 0, segmentBody = 0, frame = true }) {
  const seg = 4 + segmentBody;
  // The frame header of HEADERS.jpeg, after its SOI and comment.
  const sof = frame ? HEADERS.jpeg(4000, 3000).slice(9) : [];
  const b = new Uint8Array(2 + fill + segments * seg + sof.length);
  b.set([0xff, 0xd8]);
  b.fill(0xff, 2, 2 + fill);
  let at = 2 + fill;
  for (let k = 0; k < segments; k++, at += seg) b.set([0xff, 0xe0 + (k % 16), ...be16(seg - 2)], at);
  b.set(sof, at);
  return b;
}

test('hostile JPEG headers are walked once, up to the limit', async () => {
  const MB = 1024 * 1024;
  const cases = [
    // [name, bytes, size or error text]
    ['20 MB of fill bytes', jpegWalk({ fill: 20e6, frame: false }), headerTooLongText()],
    ['fill bytes, then a frame', jpegWalk({ fill: 5e6 }), [4000, 3000]],
    ['4 million empty APP segments (16 MB)', jpegWalk({ segments: 4e6, frame: false }), null],
    ['4 million empty APP segments, then a frame', jpegWalk({ segments: 4e6 }), [4000, 3000]],
    // Extended XMP with a depth map: many full segments before the frame, as cameras write.
    ['13 MB of full segments, then a frame', jpegWalk({ segments: 200, segmentBody: 65531 }), [4000, 3000]],
    ['20 MB of full segments, then a frame', jpegWalk({ segments: 305, segmentBody: 65531 }), headerTooLongText()],
  ];
  assert.equal(headerTooLongText(), 'JPEG-Kopf zu lang: keine Bildgröße in den ersten 16 MB');
  for (const [name, bytes, want] of cases) {
    const reads = [];
    let got;
    try {
      got = await readPhotoSize(F.countingSource(bytes, reads));
      got = got && [got.width, got.height];
    } catch (e) {
      got = e.message;
    }
    assert.deepEqual(got, want, name);
    const read = reads.reduce((n, [off, len]) => n + Math.min(len, Math.max(0, bytes.length - off)), 0);
    assert.ok(read <= JPEG_WALK_LIMIT + 2 * MB, `${name}: read ${read} bytes`);
    assert.ok(reads.length <= 2 + Math.ceil(Math.min(bytes.length, JPEG_WALK_LIMIT) / MB) * 2, `${name}: ${reads.length} reads`);
  }
  // In the loader: the hostile file is refused with its reason, the good one beside it loads.
  const warnings = [];
  const m = fresh(['engine/state.js', 'media/loader.js'], {
    document: { createElement: () => ({ getContext: () => ({ drawImage() {} }), toDataURL: () => 'data:' }) },
    createImageBitmap: async (f) => ({ width: 10, height: 10, close() {}, name: f.name }),
    console: { warn: (...a) => warnings.push(a.map(String).join(' ')), info() {} },
    Worker: undefined,
  }, { 'engine/stats.js': { stats: () => ({ kelvin: 6500 }), finishStats() {} } });
  const named = (name, bytes) => Object.assign(new Blob([bytes]), { name });
  const { items, failed } = await m.loadBatch([named('a.jpg', cases[0][1]), named('b.jpg', Uint8Array.from(HEADERS.jpeg(10, 10)))], 'photo', {
    decode: async (f) => ({ thumb: await m.decodePhoto(f), info: {} }),
    measure: () => ({}),
    progress() {},
  });
  assert.deepEqual(items.map((x) => x.name), ['b.jpg']);
  assert.deepEqual(failed, [{ name: 'a.jpg', reason: headerTooLongText() }]);
});

test('sizes of real files of every format, also with the frame header far into the file', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-header-'));
  try {
    const made = {};
    for (const [name, args] of [
      ['a.png', []], ['a.jpg', []], ['a.gif', []], ['a.bmp', []], ['a.tif', []], ['a.webp', []],
      ['lossless.webp', ['-define', 'webp:lossless=true']], ['alpha.webp', ['-alpha', 'set', '-channel', 'A', '-evaluate', 'set', '50%']],
      ['a.avif', []], ['a.heic', []],
    ]) {
      const file = path.join(dir, name);
      execFileSync('convert', ['-size', '37x23', 'gradient:red-blue', ...args, file]);
      made[name] = fs.readFileSync(file);
    }
    // Two large APP2 segments (as of an ICC profile) between SOI and the rest of the JPEG.
    const app2 = [0xff, 0xe2, 0xff, 0xff, ...new Array(65533).fill(0x20)];
    made['late frame.jpg'] = Buffer.from([0xff, 0xd8, ...app2, ...app2, ...made['a.jpg'].subarray(2)]);
    for (const [name, bytes] of Object.entries(made)) {
      const got = await readPhotoSize(blobSource(new Blob([bytes])));
      assert.ok(got, name);
      // HEIC keeps its coded size (whole blocks, cut to the picture by a crop property): what
      // the decoder allocates, so never less than the picture.
      if (name.endsWith('.heic')) assert.ok(got.width >= 37 && got.height >= 23 && got.width <= 64 && got.height <= 64, name);
      else assert.deepEqual([got.width, got.height], [37, 23], name);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the loader refuses an oversized photo with its own text and decodes nothing', async () => {
  assert.equal(MAX_PHOTO_PIXELS, 200e6);
  const named = (name, bytes) => Object.assign(new Blob([Uint8Array.from(bytes)]), { name });
  // 389 KB as in the field: a 20000 × 20000 header with nothing that could be decoded behind it.
  const bomb = named('bomb.png', [...HEADERS.png(20000, 20000), ...new Array(389000).fill(0)]);
  await assert.rejects(refuseHugePhoto(bomb), { message: tooLargeText(20000, 20000) });
  assert.equal(tooLargeText(20000, 20000), 'Bild zu groß: 20000 × 20000 Pixel (höchstens 200 Megapixel)');
  // The largest texture's square (268 MP, also an animated GIF's screen) is refused; a
  // panorama of exactly the limit is taken.
  await assert.rejects(refuseHugePhoto(named('square.png', HEADERS.png(16384, 16384))), { message: tooLargeText(16384, 16384) });
  await assert.rejects(refuseHugePhoto(named('screen.gif', HEADERS.gif(16384, 16384))), { message: tooLargeText(16384, 16384) });
  assert.deepEqual(await refuseHugePhoto(named('edge.png', HEADERS.png(20000, 10000))), { format: 'png', width: 20000, height: 10000 });
  await refuseHugePhoto({ name: 'stand-in.png' });

  const decoded = [];
  const warnings = [];
  const m = fresh(['engine/state.js', 'media/loader.js'], {
    document: { createElement: () => ({ getContext: () => ({ drawImage() {} }), toDataURL: () => 'data:' }) },
    createImageBitmap: async (f) => {
      decoded.push(f.name);
      return { width: 10, height: 10, close() {} };
    },
    console: { warn: (...a) => warnings.push(a.map(String).join(' ')), info() {} },
    Worker: undefined,
  }, { 'engine/stats.js': { stats: () => ({ kelvin: 6500 }), finishStats() {} } });
  await assert.rejects(m.decodePhoto(bomb), { message: tooLargeText(20000, 20000) });
  const { items, failed } = await m.loadBatch([bomb, named('ok.png', HEADERS.png(10, 10))], 'photo', {
    decode: async (f) => ({ thumb: await m.decodePhoto(f), info: {} }),
    measure: () => ({}),
    progress() {},
  });
  assert.deepEqual(items.map((x) => x.name), ['ok.png']);
  assert.deepEqual(failed, [{ name: 'bomb.png', reason: tooLargeText(20000, 20000) }]);
  assert.deepEqual(decoded, ['ok.png']);
  assert.match(warnings.join('\n'), /bomb\.png: nicht geladen Error: Bild zu groß: 20000 × 20000 Pixel/);
});

// What the decoder makes of a header, not only what its first fields say: stray bytes before a
// JPEG's frame header (which decoders pass over) and a GIF frame larger than its screen (the
// decoder makes the picture as large as the frame). A known format without a readable size is
// refused, never decoded unchecked.
const gifWith = (screen, frame, { left = 0, top = 0, before = [] } = {}) => [
  ...text('GIF89a'), ...le16(screen[0]), ...le16(screen[1]), 0x80, 0, 0, ...new Array(6).fill(0),
  ...before, 0x2c, ...le16(left), ...le16(top), ...le16(frame[0]), ...le16(frame[1]), 0, 2, 0, 0x3b];
// A comment extension of `n` sub-blocks of 255 bytes.
const gifComment = (n) => [0x21, 0xfe, ...Array.from({ length: n }, () => [255, ...new Array(255).fill(0x41)]).flat(), 0];

test('stray bytes before a JPEG frame and a GIF frame larger than its screen give the decoder\'s size', async () => {
  const jpeg = HEADERS.jpeg(16384, 12300);
  const cases = [
    ['one stray byte before the frame header', [...jpeg.slice(0, 9), 0x00, ...jpeg.slice(9)], [16384, 12300]],
    ['stray bytes before the first marker and the frame', [0xff, 0xd8, 1, 2, 3, ...jpeg.slice(2, 9), 0x42, 0x42, ...jpeg.slice(9)], [16384, 12300]],
    ['GIF: a 1 × 1 screen, a 201 MP first frame', gifWith([1, 1], [16384, 12300]), [16384, 12300]],
    ['GIF: a frame placed far into a small screen', gifWith([640, 480], [600, 400], { left: 16000, top: 12600 }), [16600, 13000]],
    ['GIF: a frame after 300 kB of comments', gifWith([1, 1], [16384, 16384], { before: gifComment(1200) }), [16384, 16384]],
    ['GIF: the frame inside its screen', gifWith([640, 480], [320, 240]), [640, 480]],
  ];
  for (const [name, bytes, want] of cases) {
    const got = await readPhotoSize(blobSource(new Blob([Uint8Array.from(bytes)])));
    assert.deepEqual(got && [got.width, got.height], want, name);
  }
  const named = (name, bytes) => Object.assign(new Blob([Uint8Array.from(bytes)]), { name });
  await assert.rejects(refuseHugePhoto(named('stray.jpg', cases[0][1])), { message: tooLargeText(16384, 12300) });
  await assert.rejects(refuseHugePhoto(named('frame.gif', cases[2][1])), { message: tooLargeText(16384, 12300) });
  // No frame header before the image data: refused by name, not decoded at whatever size it has.
  assert.equal(noSizeText('jpeg'), 'Bild nicht geöffnet: keine Bildgröße im JPEG-Kopf gefunden');
  await assert.rejects(refuseHugePhoto(named('blind.jpg', [0xff, 0xd8, 0xff, 0xda, 0, 4, 0, 0, 0xff, 0xd9])), { message: noSizeText('jpeg') });
  // A file of no known format still goes to the decoder, which says what it makes of it.
  assert.equal(await refuseHugePhoto(named('text.jpg', text('hello, not a picture at all'))), null);
});

test('a RAW file\'s preview larger than the engine takes is not decoded', async () => {
  // A TIFF-based RAW with an oversized preview and, in a second IFD, a usable one.
  const file = (withSmall) => F.tiff(true, [
    { name: 'h', header: { first: '@ifd0' } },
    { name: 'ifd0', ifd: { entries: F.T.jpeg('big'), next: withSmall ? '@ifd1' : 0 } },
    ...(withSmall ? [{ name: 'ifd1', ifd: { entries: F.T.jpeg('small') } }, { name: 'small', bytes: F.jpeg({ w: 160, h: 120 }) }] : []),
    { name: 'big', bytes: F.jpeg({ w: 20000, h: 20000 }) },
  ]).bytes;
  const run = (bytes, calls) => Raw.rawPreview(null, {
    source: F.countingSource(bytes, []),
    decode: F.fakeDecoder(() => bytes, Raw.jpegDims, Raw.jpegOrientation, calls),
    makeCanvas: F.fakeCanvas,
  });
  let calls = [];
  const got = await run(file(true), calls);
  assert.deepEqual([got.width, got.height], [160, 120]);
  assert.equal(calls.length, 1);
  calls = [];
  await assert.rejects(run(file(false), calls), { message: tooLargeText(20000, 20000) });
  assert.equal(calls.length, 0);
});

test('the overlay picker refuses an oversized PNG the same way and keeps the overlay it has', async () => {
  const named = (name, bytes) => Object.assign(new Blob([Uint8Array.from(bytes)]), { name });
  const input = {};
  const decodes = [];
  const overlays = [];
  const warnings = [];
  const m = fresh(['engine/state.js', 'media/pick.js'], {
    document: {
      createElement: () => Object.assign(input, { addEventListener: (t, fn) => (input.change = fn), click() {} }),
      addEventListener() {},
    },
    Image: class {
      decode() {
        decodes.push(this.src);
        return Promise.resolve();
      }
    },
    URL: { createObjectURL: (f) => 'blob:' + f.name, revokeObjectURL() {} },
    ZL: { onOverlay: (name) => overlays.push(name) },
    console: { warn: (...a) => warnings.push(a.map(String).join(' ')), info() {} },
  }, { 'media/loader.js': { loadFiles() {} } });
  // Picks one file and waits until the picker has set the overlay or given up on it.
  const pick = async (file) => {
    const before = overlays.length + warnings.length;
    m.pickOverlay();
    input.files = [file];
    input.change();
    while (overlays.length + warnings.length === before) await new Promise((r) => setImmediate(r));
  };
  await pick(named('logo.png', HEADERS.png(100, 50)));
  await pick(named('bomb.png', HEADERS.png(20000, 20000)));
  assert.deepEqual(decodes, ['blob:logo.png']);
  assert.deepEqual(overlays, ['logo.png']);
  assert.equal(m.ST.overlayImg.src, 'blob:logo.png');
  assert.match(warnings.join('\n'), /bomb\.png: Overlay nicht lesbar Error: Bild zu groß: 20000 × 20000 Pixel/);
});
