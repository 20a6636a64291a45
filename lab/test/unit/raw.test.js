import test from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../src/media/raw.js';
import * as F from '../fixtures/raw-fixtures.js';
import { dngLike } from '../fixtures/raw-fuzz.js';
const { jpeg, tiff, T } = F;
const MiB = 1048576;

// Results are compared as plain data: what JSON keeps of them.
const plain = (x) => (x === undefined ? x : JSON.parse(JSON.stringify(x)));
const eq = (a, b, msg) => assert.deepEqual(plain(a), plain(b), msg);

// Errors are matched by their message, the text the page shows.
const byMessage = (re) => (e) => { assert.match(e.message, re); return true; };
const READ_ERR = byMessage(/^RAW-Datei unvollständig/);
const NO_PREVIEW = byMessage(/^Keine Vorschau im RAW$/);

// Runs the whole extraction over bytes with the test decoder and canvas; gives back the
// result with the offsets handed to the decoder.
async function extract(bytes, opts = {}) {
  const calls = [];
  const reads = [];
  const decode = F.fakeDecoder(() => bytes, M.jpegDims, M.jpegOrientation, calls);
  const res = await M.rawPreview(null, { source: F.countingSource(bytes, reads), decode, makeCanvas: F.fakeCanvas, ...opts });
  return { res, calls, reads };
}

function chosen(res) {
  return res.ops ? res.ops.find((o) => o[0] === 'drawImage')[1] : res;
}

test('jpegDims reads the first frame header and skips everything else', () => {
  const cases = [
    ['baseline', jpeg({ w: 6000, h: 4000 }), { w: 6000, h: 4000 }],
    ['progressive', jpeg({ w: 640, h: 480, sof: 0xc2 }), { w: 640, h: 480 }],
    ['after exif and padding', jpeg({ w: 1616, h: 1080, exif: 6, pad: 70000 }), { w: 1616, h: 1080 }],
    ['huffman table marker is no frame', F.concat([Uint8Array.of(0xff, 0xd8, 0xff, 0xc4, 0, 4, 9, 9), jpeg({ w: 3, h: 2 }).subarray(2)]), { w: 3, h: 2 }],
    ['fill bytes and stray bytes', F.concat([Uint8Array.of(0xff, 0xd8, 0x00, 0xff, 0xff, 0xff, 0xd0), jpeg({ w: 9, h: 7 }).subarray(2)]), { w: 9, h: 7 }],
    ['no start of image', jpeg({ w: 10, h: 10 }).subarray(1), null],
    ['empty', new Uint8Array(0), null],
    ['start of image only', Uint8Array.of(0xff, 0xd8), null],
  ];
  for (const [name, b, want] of cases) eq(M.jpegDims(b), want, name);
});

test('jpegDims needs the frame header to begin before the last 9 bytes of its window', () => {
  const WIN = 262144;
  // SOI (2 bytes) + padding puts the frame marker at byte 2 + pad.
  const at = (i) => M.jpegDims(jpeg({ w: 100, h: 50, pad: i - 2, tail: 300 }).subarray(0, WIN));
  eq(at(WIN - 10), { w: 100, h: 50 });
  assert.equal(at(WIN - 9), null);
});

test('jpegOrientation finds the stream\'s own orientation in either byte order', () => {
  assert.equal(M.jpegOrientation(jpeg({ w: 4, h: 3, exif: 6 })), 6);
  assert.equal(M.jpegOrientation(jpeg({ w: 4, h: 3, exif: 8, exifLe: true })), 8);
  assert.equal(M.jpegOrientation(jpeg({ w: 4, h: 3 })), 0);
  assert.equal(M.jpegOrientation(jpeg({ w: 4, h: 3, exif: 6 }).subarray(0, 20)), 0, 'cut EXIF block');
});

test('TIFF walk in both byte orders: first IFD, its sub-IFDs, then the next IFD', async () => {
  for (const le of [true, false]) {
    const f = tiff(le, [
      { name: 'h', header: { first: '@ifd0' } },
      { name: 'ifd0', ifd: { entries: [T.orient(6), T.subList('subs', 2)], next: '@ifd1' } },
      { name: 'subs', list: ['@sub0', '@sub1'] },
      { name: 'ifd1', ifd: { entries: [...T.jpeg('thumb')] } },
      { name: 'sub0', ifd: { entries: [...T.strip('big')] } },
      { name: 'sub1', ifd: { entries: [...T.jpeg('mid')] } },
      { name: 'thumb', bytes: jpeg({ w: 160, h: 120 }) },
      { name: 'big', bytes: jpeg({ w: 1616, h: 1080 }) },
      { name: 'mid', bytes: jpeg({ w: 640, h: 480 }) },
    ]);
    const r = await M.rawCandidates(M.rawBytesSource(f.bytes));
    assert.equal(r.orientation, 6);
    eq(r.candidates.map((c) => c.off), [f.off.big, f.off.mid, f.off.thumb], le ? 'II' : 'MM');
    assert.equal(r.scanned, false);

    // The strip wins by area; orientation 6 turns it a quarter clockwise onto a 1080 x 1616 canvas.
    const { res, calls } = await extract(f.bytes);
    eq([res.width, res.height], [1080, 1616]);
    eq(calls, [[f.off.big, f.off.big + f.len.big]]);
    eq(res.ops.slice(0, 2), [['translate', 540, 808], ['rotate', Math.PI / 2]]);
    eq(res.ops[2].slice(2), [-808, -540]);
    assert.equal(res.ops[2][1].closed, true, 'bitmap released');
  }
});

test('orientation: 3, 6, 8 turn; mirrored values and later IFDs do not', async () => {
  const file = (orientFirst, orientLater) => tiff(true, [
    { name: 'h', header: { first: '@ifd0' } },
    { name: 'ifd0', ifd: { entries: orientFirst ? [T.orient(orientFirst), ...T.jpeg('p')] : T.jpeg('p'), next: '@ifd1' } },
    { name: 'ifd1', ifd: { entries: orientLater ? [T.orient(orientLater)] : [] } },
    { name: 'p', bytes: jpeg({ w: 300, h: 200 }) },
  ]).bytes;
  const cases = [
    [3, null, [300, 200], Math.PI],
    [6, null, [200, 300], Math.PI / 2],
    [8, null, [200, 300], -Math.PI / 2],
    [2, null, [300, 200], null],
    [4, null, [300, 200], null],
    [5, null, [300, 200], null],
    [7, null, [300, 200], null],
    [0, 6, [300, 200], null], // only in the second IFD
  ];
  for (const [o1, o2, size, angle] of cases) {
    const { res } = await extract(file(o1, o2));
    eq([res.width, res.height], size, `orientation ${o1}/${o2}`);
    assert.equal(res.ops ? res.ops[1][1] : null, angle, `orientation ${o1}/${o2}`);
  }
});

test('a preview with its own orientation is not turned a second time', async () => {
  const file = (exif) => tiff(false, [
    { name: 'h', header: { first: '@ifd0' } },
    { name: 'ifd0', ifd: { entries: [T.orient(6), ...T.jpeg('p')] } },
    { name: 'p', bytes: jpeg({ w: 1616, h: 1080, exif }) },
  ]).bytes;
  // The decoder already stands the picture upright from its own tag.
  let { res } = await extract(file(6));
  assert.equal(res.ops, undefined);
  eq([res.width, res.height], [1080, 1616]);
  // Tag 1 (or none) leaves the turn to us.
  for (const exif of [1, undefined]) {
    ({ res } = await extract(file(exif)));
    eq([res.width, res.height], [1080, 1616], `exif ${exif}`);
    assert.equal(res.ops[1][1], Math.PI / 2);
  }
  assert.equal(M.rawTurnFor(8, 3), 1);
  assert.equal(M.rawTurnFor(8, 0), 8);
  assert.equal(M.rawTurnFor(3, 1), 3);
});

test('choice: largest area, earliest of equals, unmeasurable ones passed over', async () => {
  const f = tiff(true, [
    { name: 'h', header: { first: '@ifd0' } },
    { name: 'ifd0', ifd: { entries: [T.subList('subs', 4)] } },
    { name: 'subs', list: ['@s0', '@s1', '@s2', '@s3'] },
    { name: 's0', ifd: { entries: T.jpeg('a') } },
    { name: 's1', ifd: { entries: T.jpeg('junk') } },
    { name: 's2', ifd: { entries: T.jpeg('b') } },
    { name: 's3', ifd: { entries: T.jpeg('c') } },
    { name: 'a', bytes: jpeg({ w: 400, h: 300 }) },
    { name: 'junk', bytes: new Uint8Array(64).fill(7) },
    { name: 'b', bytes: jpeg({ w: 300, h: 400 }) }, // same area as a, found later
    { name: 'c', bytes: jpeg({ w: 200, h: 100 }) },
  ]);
  const ranked = await M.rawRank(M.rawBytesSource(f.bytes), (await M.rawCandidates(M.rawBytesSource(f.bytes))).candidates);
  eq(ranked.map((r) => r.off), [f.off.a, f.off.b, f.off.c]);
  const { calls } = await extract(f.bytes);
  eq(calls.map((c) => c[0]), [f.off.a]);
});

test('strips count only with compression 6 or 7 and a single strip', async () => {
  const file = (entries) => tiff(true, [
    { name: 'h', header: { first: '@ifd0' } },
    { name: 'ifd0', ifd: { entries } },
    { name: 's', bytes: jpeg({ w: 50, h: 50 }) },
  ]);
  const cases = [
    ['compression 7', T.strip('s', 7), true],
    ['compression 6', T.strip('s', 6), true],
    ['compression 1', T.strip('s', 1), false],
    ['compression 8', T.strip('s', 8), false],
    ['no compression tag', T.strip('s').slice(1), false],
    ['two strips', [[259, 3, 1, 7], [273, 4, 2, '@s'], [279, 4, 2, '#s']], false],
    ['offset without length', [[259, 3, 1, 7], [273, 4, 1, '@s']], false],
  ];
  for (const [name, entries, found] of cases) {
    const f = file(entries);
    const r = await M.rawCandidates(M.rawBytesSource(f.bytes));
    // Without a structure candidate the byte scan runs and finds the same stream by its bytes.
    assert.equal(r.scanned, !found, name);
    eq(r.candidates[0], found ? { off: f.off.s, len: f.len.s } : { off: f.off.s, len: f.bytes.length - f.off.s }, name);
  }
});

test('a later entry with the same tag overrides; byte order mark with any magic', async () => {
  const f = tiff(true, [
    { name: 'h', header: { first: '@ifd0', magic: 0x55 } },
    { name: 'ifd0', ifd: { entries: [[513, 4, 1, '@x'], [514, 4, 1, 9], [513, 4, 1, '@p'], [514, 4, 1, '#p']] } },
    { name: 'x', bytes: jpeg({ w: 9000, h: 9000 }) },
    { name: 'p', bytes: jpeg({ w: 10, h: 10 }) },
  ]);
  const r = await M.rawCandidates(M.rawBytesSource(f.bytes));
  eq(r.candidates, [{ off: f.off.p, len: f.len.p }]);
});

test('IFD loops end at the visited set', async () => {
  const f = tiff(false, [
    { name: 'h', header: { first: '@ifd0' } },
    { name: 'ifd0', ifd: { entries: [T.sub('ifd0'), ...T.jpeg('p')], next: '@ifd1' } },
    { name: 'ifd1', ifd: { entries: [], next: '@ifd0' } },
    { name: 'p', bytes: jpeg({ w: 20, h: 10 }) },
  ]);
  const r = await M.rawCandidates(M.rawBytesSource(f.bytes));
  eq(r.candidates, [{ off: f.off.p, len: f.len.p }]);
});

test('at most 24 IFDs are read', async () => {
  // A chain of n IFDs, each with a preview a little larger than the one before.
  const chain = (n) => {
    const blocks = [{ name: 'h', header: { first: '@i0' } }];
    for (let k = 0; k < n; k++) blocks.push({ name: 'i' + k, ifd: { entries: T.jpeg('p' + k), next: k + 1 < n ? '@i' + (k + 1) : 0 } });
    for (let k = 0; k < n; k++) blocks.push({ name: 'p' + k, bytes: jpeg({ w: 100 + k, h: 100 }) });
    return tiff(true, blocks);
  };
  for (const [n, want] of [[24, 23], [25, 23]]) {
    const f = chain(n);
    const r = await M.rawCandidates(M.rawBytesSource(f.bytes));
    assert.equal(r.candidates.length, 24, `chain of ${n}`);
    const { calls } = await extract(f.bytes);
    assert.equal(calls[0][0], f.off['p' + want], `chain of ${n}`);
  }
  // Offsets that are skipped (0, repeated, past the end) do not count toward the 24.
  const blocks = [{ name: 'h', header: { first: '@i0' } }];
  blocks.push({ name: 'i0', ifd: { entries: [T.subList('l', 30)], next: '@i1' } });
  blocks.push({ name: 'l', list: [...Array(10).fill(0), ...Array(10).fill('@i0'), ...Array(10).fill(0x7ffffff0)] });
  for (let k = 1; k < 24; k++) blocks.push({ name: 'i' + k, ifd: { entries: T.jpeg('p'), next: k < 23 ? '@i' + (k + 1) : 0 } });
  blocks.push({ name: 'p', bytes: jpeg({ w: 5, h: 5 }) });
  const f = tiff(true, blocks);
  assert.equal((await M.rawCandidates(M.rawBytesSource(f.bytes))).candidates.length, 23);
});

test('an entry count above 500 is no IFD; the walk goes on with the queue', async () => {
  const file = (n) => {
    const filler = Array.from({ length: n - 2 }, () => [700, 3, 1, 0]);
    return tiff(true, [
      { name: 'h', header: { first: '@i0' } },
      { name: 'i0', ifd: { entries: [T.subList('l', 2)] } },
      { name: 'l', list: ['@big', '@small'] },
      { name: 'big', ifd: { entries: [...filler, ...T.jpeg('pb')] } },
      { name: 'small', ifd: { entries: T.jpeg('ps') } },
      { name: 'pb', bytes: jpeg({ w: 3000, h: 2000 }) },
      { name: 'ps', bytes: jpeg({ w: 160, h: 120 }) },
    ]);
  };
  let f = file(500);
  eq((await M.rawCandidates(M.rawBytesSource(f.bytes))).candidates.map((c) => c.off), [f.off.pb, f.off.ps]);
  f = file(501);
  eq((await M.rawCandidates(M.rawBytesSource(f.bytes))).candidates.map((c) => c.off), [f.off.ps]);
});

test('IFDs outside the head are read in 8 KiB pieces, or exactly when the piece is short', async () => {
  const filler = Array.from({ length: 498 }, () => [700, 3, 1, 0]);
  const far = tiff(false, [
    { name: 'h', header: { first: '@i0' } },
    { name: 'p', bytes: jpeg({ w: 70, h: 40 }) },
    { name: 'i0', at: 3 * MiB, ifd: { entries: [...filler, ...T.jpeg('p')] } },
  ]);
  let reads = [];
  await M.rawCandidates(F.countingSource(far.bytes, reads));
  eq(reads, [[0, MiB], [3 * MiB, 8192]]);

  // An IFD that straddles the end of the head is read again at its exact size.
  const straddle = tiff(false, [
    { name: 'h', header: { first: '@i0' } },
    { name: 'p', bytes: jpeg({ w: 70, h: 40 }) },
    { name: 'i0', at: MiB - 100, ifd: { entries: [...filler, ...T.jpeg('p')] } },
  ]);
  reads = [];
  const r = await M.rawCandidates(F.countingSource(straddle.bytes, reads));
  eq(reads, [[0, MiB], [MiB - 100, 2 + 12 * 500 + 4]]);
  eq(r.candidates, [{ off: straddle.off.p, len: straddle.len.p }]);
});

test('after the head, reads inside it are served from it and reads reaching past it go to the file', async () => {
  const big = Uint8Array.from({ length: 2 * MiB }, (_, i) => (i * 7) & 255);
  const small = big.slice(0, 1000);
  // [file, offset, length, read from the file?]
  const cases = [
    [big, 10, 100, false],
    [big, MiB - 100, 100, false],
    [big, MiB - 100, 101, true],
    [big, 3 * MiB, 8, true],
    [small, 900, 262144, false],
    [small, 2000, 8, false],
  ];
  for (const [b, off, len, fromFile] of cases) {
    const reads = [];
    const src = M.rawHeadCached(F.countingSource(b, reads));
    await src.read(0, MiB);
    const got = await src.read(off, len);
    eq(Array.from(got), Array.from(b.subarray(Math.min(off, b.length), Math.min(b.length, off + len))), `${b.length} ${off} ${len}`);
    assert.equal(reads.length, fromFile ? 2 : 1, `${b.length} ${off} ${len}`);
  }
});

test('Fujifilm header names the one preview, never turned, never scanned', async () => {
  const p = jpeg({ w: 1920, h: 1280, exif: undefined });
  const bigger = jpeg({ w: 6000, h: 4000 });
  const b = F.fuji(200, p.length, 200 + p.length + bigger.length);
  b.set(p, 200);
  b.set(bigger, 200 + p.length);
  const { res, calls } = await extract(b);
  eq([res.width, res.height], [1920, 1280]);
  eq(calls, [[200, 200 + p.length]]);

  // Nothing measurable where the header points: no scan, even though a JPEG lies further on.
  const bad = F.fuji(120, 50, 200 + bigger.length);
  bad.set(bigger, 200);
  const r = await M.rawCandidates(M.rawBytesSource(bad));
  assert.equal(r.scanned, false);
  await assert.rejects(extract(bad), NO_PREVIEW);
});

test('a TIFF walk that found only unmeasurable candidates fails without a byte scan', async () => {
  const f = tiff(true, [
    { name: 'h', header: { first: '@i0' } },
    { name: 'i0', ifd: { entries: [[513, 4, 1, 4000], [514, 4, 1, 10]] } },
    { name: 'p', bytes: jpeg({ w: 640, h: 480 }) },
  ]);
  await assert.rejects(extract(f.bytes), NO_PREVIEW);
});

test('byte scan of a container: every FF D8 FF in the first 16 MiB, up to 40 looked at', async () => {
  const box = (jpegs, gap = 32) => {
    const parts = [new TextEncoder().encode('....ftypisom....')];
    const offs = [];
    let pos = parts[0].length;
    for (const j of jpegs) {
      parts.push(new Uint8Array(gap)); pos += gap;
      offs.push(pos); parts.push(j); pos += j.length;
    }
    return { bytes: F.concat(parts), offs };
  };
  // 40 streams, the last the largest: it is used.
  let jpegs = Array.from({ length: 40 }, (_, k) => jpeg({ w: 10 + k, h: 10 }));
  let c = box(jpegs);
  let out = await extract(c.bytes);
  assert.equal(out.calls[0][0], c.offs[39]);
  assert.equal(out.calls[0][1], c.bytes.length, 'a scanned candidate runs to the end of the file');
  // 41 streams, the 41st the largest: never looked at.
  jpegs = Array.from({ length: 41 }, (_, k) => jpeg({ w: 10 + k, h: 10 }));
  c = box(jpegs);
  out = await extract(c.bytes);
  assert.equal(out.calls[0][0], c.offs[39]);
  // The windows of a file that fits its head come from the head: one read in all.
  eq(out.reads, [[0, MiB]]);
  // The scan does not skip ahead after a hit: overlapping FF D8 FF D8 FF gives two.
  const cands = [];
  M.rawScan(Uint8Array.of(0, 0xff, 0xd8, 0xff, 0xd8, 0xff, 0, 0, 0), 9, cands, 40);
  eq(cands.map((x) => x.off), [1, 3]);
});

test('byte scan agrees with a byte-by-byte search on sparse, dense and run-heavy data', () => {
  const naive = (b, max) => {
    const out = [];
    for (let i = 0; i < b.length - 3 && out.length < max; i++) if (b[i] === 0xff && b[i + 1] === 0xd8 && b[i + 2] === 0xff) out.push(i);
    return out;
  };
  let z = 7;
  const rnd = () => ((z = (z * 1103515245 + 12345) >>> 0) / 4294967296);
  const inputs = [new Uint8Array(10000).fill(0xff), new Uint8Array(10000).fill(0xd8), Uint8Array.from({ length: 9000 }, (_, i) => [0xff, 0xd8][i % 2])];
  for (let t = 0; t < 2000; t++) {
    const dens = rnd();
    // Long inputs now and then, so that dense stretches run past their 4 KiB bound.
    const n = Math.floor(rnd() * (t % 50 === 0 ? 20000 : 600));
    inputs.push(Uint8Array.from({ length: n }, () => (rnd() < dens ? (rnd() < 0.5 ? 0xff : 0xd8) : (rnd() < 0.5 ? 0 : 0x12))));
  }
  for (const b of inputs) {
    for (const max of [1, 7, 40, Infinity]) {
      const got = M.rawScan(b, b.length + 5, [], max);
      eq(got.map((c) => c.off), naive(b, max));
      for (const c of got) assert.equal(c.len, b.length + 5 - c.off);
    }
  }
});

test('byte scan in pieces: a stream on either side of a seam is found once, where it is', async () => {
  // The first piece is the head and covers starts below 1 MiB - 3; each later one begins 3 bytes
  // before the end of the one before, so seams lie at k MiB - 3k.
  const seams = [MiB - 3, 2 * MiB - 6];
  for (const seam of seams) {
    for (const d of [-3, -2, -1, 0, 1, 2]) {
      const b = new Uint8Array(2 * MiB + 4096);
      b.set([0xff, 0xd8, 0xff], seam + d);
      const r = await M.rawCandidates(M.rawBytesSource(b));
      eq(r.candidates, [{ off: seam + d, len: b.length - seam - d }], `seam ${seam} ${d}`);
    }
  }
});

test('byte scan limit: a stream must begin before the last 3 bytes of the first 16 MiB', async () => {
  const SCAN = 16 * MiB;
  const p = jpeg({ w: 33, h: 22 });
  const at = (i) => {
    const b = new Uint8Array(SCAN + MiB);
    b.set(p, i);
    return b;
  };
  let out = await extract(at(SCAN - 4));
  eq([out.res.width, out.res.height], [33, 22]);
  // Read up to the limit exactly, a piece of at most 1 MiB at a time (header windows aside).
  const pieces = out.reads.filter((r) => r[1] !== 262144);
  assert.equal(Math.max(...pieces.map((r) => r[0] + r[1])), SCAN);
  assert.ok(pieces.every((r) => r[1] <= MiB));
  await assert.rejects(extract(at(SCAN - 3)), NO_PREVIEW);
  await assert.rejects(extract(at(SCAN + 100)), NO_PREVIEW);
});

test('a preview that does not decode gives way to the next by size', async () => {
  const f = tiff(true, [
    { name: 'h', header: { first: '@i0' } },
    { name: 'i0', ifd: { entries: [T.sub('s'), ...T.jpeg('thumb')] } },
    { name: 's', ifd: { entries: T.strip('big') } },
    { name: 'thumb', bytes: jpeg({ w: 160, h: 120 }) },
    { name: 'big', bytes: jpeg({ w: 6000, h: 4000, broken: true }) },
  ]);
  const { res, calls } = await extract(f.bytes);
  eq([res.width, res.height], [160, 120]);
  eq(calls.map((c) => c[0]), [f.off.big, f.off.thumb]);

  // None decodes: the error of the chosen one comes back.
  const all = tiff(true, [
    { name: 'h', header: { first: '@i0' } },
    { name: 'i0', ifd: { entries: T.jpeg('p') } },
    { name: 'p', bytes: jpeg({ w: 10, h: 10, broken: true }) },
  ]);
  await assert.rejects(extract(all.bytes), byMessage(/could not be decoded/));

  // Four tries at most, one per place (three IFDs name the largest), the largest first.
  const many = tiff(true, [
    { name: 'h', header: { first: '@i0' } },
    { name: 'i0', ifd: { entries: [T.subList('l', 6)] } },
    { name: 'l', list: ['@s0', '@s1', '@s2', '@s3', '@s4', '@s5'] },
    ...Array.from({ length: 6 }, (_, k) => ({ name: 's' + k, ifd: { entries: T.jpeg(k < 2 ? 'p5' : 'p' + k) } })),
    ...Array.from({ length: 6 }, (_, k) => ({ name: 'p' + k, bytes: jpeg({ w: 100 + k, h: 10, broken: true }) })),
  ]);
  const tries = [];
  await assert.rejects(extract(many.bytes, { decode: F.fakeDecoder(() => many.bytes, M.jpegDims, M.jpegOrientation, tries) }), byMessage(/could not be decoded/));
  eq(tries.map((c) => c[0]), [5, 4, 3, 2].map((k) => many.off['p' + k]));
});

test('structures that point past the end fail with a read error', async () => {
  const ifdPastEnd = tiff(true, [
    { name: 'h', header: { first: '@i0' } },
    { name: 'i0', ifd: { entries: [[700, 3, 1, 0], [701, 3, 1, 0]] } },
  ]).bytes;
  const subListPastEnd = tiff(true, [
    { name: 'h', header: { first: '@i0' } },
    { name: 'i0', ifd: { entries: [[330, 4, 3, 20]] } },
    { name: 'l', list: [0] },
  ]).bytes;
  const cases = [
    ['Fujifilm header of 91 bytes', F.fuji(0, 0, 91)],
    ['TIFF of 7 bytes', Uint8Array.of(0x49, 0x49, 42, 0, 8, 0, 0)],
    ['IFD cut inside its entries', ifdPastEnd.subarray(0, ifdPastEnd.length - 10)],
    ['IFD without its next link', ifdPastEnd.subarray(0, ifdPastEnd.length - 2)],
    ['IFD claiming more entries than the file holds', tiff(false, [
      { name: 'h', header: { first: '@i0' } },
      { name: 'i0', ifd: { entries: [[700, 3, 1, 0]], count: 40 } },
    ]).bytes],
    ['SubIFD list past the end', subListPastEnd],
    ['SubIFD list past the end after the IFD limit is reached', tiff(true, [
      { name: 'h', header: { first: '@i0' } },
      { name: 'i0', ifd: { entries: [T.subList('l', 23), [330, 4, 5, '@tail']] } },
      { name: 'l', list: Array.from({ length: 23 }, (_, k) => 100 + k) },
      { name: 'tail', pad: 16 },
    ]).bytes],
  ];
  for (const [name, b] of cases) await assert.rejects(extract(b), READ_ERR, name);
  // Exactly long enough is no error; nor is an empty SubIFD list that points past the end.
  await assert.rejects(extract(F.fuji(0, 0, 92)), NO_PREVIEW);
  const emptyList = tiff(true, [
    { name: 'h', header: { first: '@i0' } },
    { name: 'i0', ifd: { entries: [[330, 4, 0, 0x7ffffff0], ...T.jpeg('p')] } },
    { name: 'p', bytes: jpeg({ w: 30, h: 20 }) },
  ]);
  const { res } = await extract(emptyList.bytes);
  eq([res.width, res.height], [30, 20]);
  await assert.rejects(extract(Uint8Array.of(0x49, 0x49, 42, 0, 0, 0, 0, 0)), NO_PREVIEW);
});

test('garbage and truncated files end in one of the two errors, never anything else', async () => {
  const good = dngLike(true).bytes;
  let s = 12345;
  const rnd = () => ((s = (s * 1103515245 + 12345) >>> 0) / 4294967296);
  const inputs = [new Uint8Array(0), Uint8Array.of(0x4d), Uint8Array.of(0x4d, 0x4d)];
  for (let cut = 0; cut <= good.length; cut += 7) inputs.push(good.subarray(0, cut));
  for (let k = 0; k < 300; k++) {
    const b = good.slice();
    for (let j = 0; j < 1 + (k % 8); j++) b[Math.floor(rnd() * 200)] = Math.floor(rnd() * 256);
    inputs.push(b);
  }
  for (let k = 0; k < 50; k++) inputs.push(Uint8Array.from({ length: 64 + k * 13 }, () => Math.floor(rnd() * 256)));
  for (const b of inputs) {
    try {
      const { res } = await extract(b);
      assert.ok(res.width > 0 && res.height > 0);
    } catch (e) {
      assert.match(e.message, /^(Keine Vorschau im RAW|RAW-Datei unvollständig.*|The source image could not be decoded\.)$/);
    }
  }
});
