// Hostile RAW structures: the reader's work stays bounded per file whatever the file says, and
// where a plain, unbounded walk stays small the reader finds exactly what it finds.
import test from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../src/media/raw.js';
import * as F from '../fixtures/raw-fixtures.js';
import * as Z from '../fixtures/raw-fuzz.js';
const plain = (x) => JSON.parse(JSON.stringify(x));

// What one file may cost at most: the head, two reads for each of 24 IFDs, 16 SubIFDs lists,
// 40 header windows and the byte scan; 500 entries per IFD; 4,096 offsets from lists.
const MAX = { reads: 1 + 2 * 24 + 16 + 40 + 16, decodes: 40, ifds: 24, entries: 24 * 500, lists: 16, offsets: 4096 };

// The walk written as plainly as possible: every offset goes into the queue, and the checks come
// when its turn comes. Gives up (null) once its queue or its SubIFDs lists grow past what the
// reader allows itself, since there the plain walk is the very fault.
async function plainWalk(b) {
  const size = b.length;
  const le = b[0] === 0x49;
  const dv = new DataView(b.buffer, b.byteOffset, b.length);
  const need = (at, n) => { if (at + n > size) throw new Error('kurz'); };
  const u16 = (at) => (need(at, 2), dv.getUint16(at, le));
  const u32 = (at) => (need(at, 4), dv.getUint32(at, le));
  const queue = [[u32(4), true]];
  const visited = new Set();
  const cands = [];
  let orientation = 1, lists = 0, words = 0;
  for (let q = 0; q < queue.length && visited.size < 24; q++) {
    const [off, first] = queue[q];
    if (off === 0 || visited.has(off) || off >= size) continue;
    visited.add(off);
    if (off + 2 > size) continue;
    const n = u16(off);
    if (n > 500) continue;
    need(off, 2 + 12 * n + 4);
    const r = { 513: 0, 514: 0, 273: 0, 279: 0, 259: 0 };
    for (let e = 0; e < n; e++) {
      const p = off + 2 + 12 * e;
      const [tag, type, count] = [u16(p), u16(p + 2), u32(p + 4)];
      const value = type === 3 ? u16(p + 8) : u32(p + 8);
      if (tag === 274 && first) orientation = value;
      if (tag === 513 || tag === 514 || tag === 259 || ((tag === 273 || tag === 279) && count === 1)) r[tag] = value;
      if (tag === 330 && count === 1) queue.push([value, false]);
      if (tag === 330 && count > 1) {
        need(value, 4 * count);
        if (++lists > MAX.lists || (words += count) > MAX.offsets) return null;
        for (let k = 0; k < count; k++) queue.push([u32(value + 4 * k), false]);
      }
    }
    if (r[513] && r[514]) cands.push({ off: r[513], len: r[514] });
    if (r[273] && r[279] && (r[259] === 6 || r[259] === 7)) cands.push({ off: r[273], len: r[279] });
    queue.push([u32(off + 2 + 12 * n), false]);
  }
  return { orientation, candidates: cands };
}

async function extract(bytes) {
  const reads = [];
  const calls = [];
  const decode = F.fakeDecoder(() => bytes, M.jpegDims, M.jpegOrientation, calls);
  const opts = { source: F.countingSource(bytes, reads), decode, makeCanvas: F.fakeCanvas };
  let outcome;
  try {
    const res = await M.rawPreview(null, opts);
    outcome = [res.width, res.height];
  } catch (e) {
    outcome = e.message;
  }
  return { outcome, reads, calls };
}

test('the crafted file of 4,096-offset SubIFDs lists in every entry costs one list read', async () => {
  for (const le of [true, false]) {
    const h = Z.hostileTiff(le);
    assert.ok(h.bytes.length > 150000 && h.bytes.length < 165000);
    const reads = [];
    const r = await M.rawCandidates(F.countingSource(h.bytes, reads));
    // Every IFD of the chain is still visited, in the order the list names them, each with its preview.
    assert.equal(r.work.ifds, 23);
    assert.equal(r.work.lists, 1);
    assert.equal(r.work.offsets, 4096);
    assert.deepEqual(plain(r.candidates), Array(23).fill({ off: h.off.p, len: h.len.p }));
    assert.equal(reads.length, 2, 'the head and the one list');
    // The 23 candidates name one place: one window, one decode.
    const { outcome, calls } = await extract(h.bytes);
    assert.deepEqual(outcome, [320, 240]);
    assert.equal(calls.length, 1);
  }
});

test('fuzz: mutated camera layouts stay within the per-file bounds and agree with the plain walk', async () => {
  const corpus = Z.fuzzCorpus(400, 20261212);
  const outcomes = new Set();
  let compared = 0;
  for (const { name, bytes } of corpus) {
    const { outcome, reads, calls } = await extract(bytes);
    assert.ok(Array.isArray(outcome) || /^(Keine Vorschau im RAW|RAW-Datei unvollständig.*|The source image could not be decoded\.)$/.test(outcome), `${name}: ${outcome}`);
    outcomes.add(Array.isArray(outcome) ? 'picture' : outcome.slice(0, 12));
    assert.ok(reads.length <= MAX.reads, `${name}: ${reads.length} reads`);
    assert.ok(calls.length <= MAX.decodes, `${name}: ${calls.length} decodes`);

    let r;
    try {
      r = await M.rawCandidates(M.rawBytesSource(bytes));
    } catch (e) {
      r = null;
    }
    if (r) {
      for (const k of ['ifds', 'entries', 'lists', 'offsets']) assert.ok(r.work[k] <= MAX[k], `${name}: ${k} ${r.work[k]}`);
    }
    if (bytes[0] !== bytes[1] || (bytes[0] !== 0x49 && bytes[0] !== 0x4d)) continue;
    let want;
    try {
      want = await plainWalk(bytes);
    } catch (e) {
      want = 'kurz';
    }
    if (want === null) continue;
    compared++;
    if (want === 'kurz') assert.equal(r, null, `${name}: the plain walk ran past the end`);
    // Where the walk found nothing, the reader goes on to the byte scan.
    else assert.deepEqual(r && plain({ orientation: r.orientation, candidates: r.scanned ? [] : r.candidates }), want, name);
  }
  // The corpus reaches every ending and most files are checked against the plain walk.
  assert.deepEqual([...outcomes].sort(), ['Keine Vorsch', 'RAW-Datei un', 'The source i', 'picture']);
  assert.ok(compared > corpus.length / 2, `${compared} compared`);
});
