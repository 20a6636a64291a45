// Worst cases of the RAW preview extraction, in ms (median of several runs), each beside a
// reference run in the same process:
//   - a 16 MiB container without any TIFF or Fujifilm structure, so the byte scan reads and
//     searches all of it: random bytes (about one 0xFF in 256), and all 0xFF (a hit for the
//     first-byte search at every position). Reference: the native substring search
//     (Buffer.indexOf of FF D8 FF) over the same bytes.
//   - the longest TIFF walk: 24 IFDs of 500 entries outside the 1 MiB head, 48 candidates of
//     which 40 header windows of 256 KiB are measured. Reference: reading the same bytes
//     (24 IFD pieces and 40 windows) from the file without parsing them.
//   - hostile structures: the seeded corpus of mutated camera layouts that the unit tests use
//     (more of it), the crafted 160 KB file of SubIFDs lists in every entry and the two 16 MiB
//     scans above. Per file: the
//     time of the whole extraction (median of 3) and its largest extra live memory (JS heap and
//     array buffers, after a full collection at every read); reported for the slowest
//     file and the hungriest, each beside a plain read of the same file's bytes.
// Run: node bench/lab/raw-bench.mjs [runs] [corpus size]
import v8 from 'node:v8';
import vm from 'node:vm';
import * as M from '../../lab/src/media/raw.js';
import * as F from '../../lab/test/fixtures/raw-fixtures.js';
import * as Z from '../../lab/test/fixtures/raw-fuzz.js';

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

const MiB = 1048576;

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

async function time(fn, runs) {
  await fn(); // warm-up
  const t = [];
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    await fn();
    t.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return median(t);
}

// A decoder stand-in: the bench measures the extraction, not the platform's JPEG decoder.
const decode = async (src, start, end) => {
  const b = await src.read(start, Math.min(end - start, 262144));
  const d = M.jpegDims(b);
  return { width: d.w, height: d.h };
};

async function extract(blob) {
  try {
    return await M.rawPreview(blob, { decode, makeCanvas: F.fakeCanvas });
  } catch (e) {
    if (e.message !== 'Keine Vorschau im RAW') throw e;
    return null;
  }
}

function refScan(b) {
  const buf = Buffer.from(b.buffer, b.byteOffset, b.length);
  const pat = Buffer.from([0xff, 0xd8, 0xff]);
  let n = 0;
  for (let i = buf.indexOf(pat); i !== -1 && i < b.length - 3; i = buf.indexOf(pat, i + 1)) n++;
  return n;
}

function maxWalk() {
  const filler = Array.from({ length: 498 }, () => [700, 3, 1, 0]);
  const blocks = [{ name: 'h', header: { first: '@i0' } }];
  for (let k = 0; k < 24; k++) {
    blocks.push({ name: 'i' + k, at: 2 * MiB + k * 2 * MiB, ifd: { entries: [...filler.slice(3), ...F.T.jpeg('p' + k), ...F.T.strip('q' + k)], next: k < 23 ? '@i' + (k + 1) : 0 } });
    blocks.push({ name: 'p' + k, bytes: F.jpeg({ w: 100 + k, h: 100, pad: 200000 }) });
    blocks.push({ name: 'q' + k, bytes: F.jpeg({ w: 200 + k, h: 100, pad: 200000 }) });
  }
  return F.tiff(true, blocks);
}

async function main() {
  const runs = Number(process.argv[2]) || 7;
  const rows = [];

  let s = 1;
  const random = new Uint8Array(16 * MiB).map(() => {
    s = (s * 1103515245 + 12345) >>> 0;
    const v = s >>> 24;
    return v === 0xd8 ? 0xd9 : v; // no FF D8 FF anywhere
  });
  random.set([0x00, 0x00, 0x00, 0x20, 0x66, 0x74, 0x79, 0x70]); // "....ftyp": no TIFF, no Fujifilm
  const allFF = new Uint8Array(16 * MiB).fill(0xff);
  allFF[0] = 0;

  for (const [name, bytes] of [['16 MiB scan, random bytes', random], ['16 MiB scan, all 0xFF', allFF]]) {
    const blob = new Blob([bytes]);
    const full = await time(() => extract(blob), runs);
    const scan = await time(() => M.rawScan(bytes, bytes.length, [], 40), runs);
    const ref = await time(() => refScan(bytes), runs);
    rows.push([name + ': whole extraction', full, ref]);
    rows.push([name + ': scan step only', scan, ref]);
  }

  const walk = maxWalk();
  const blob = new Blob([walk.bytes]);
  const full = await time(() => extract(blob), runs);
  const src = M.rawFileSource(blob);
  const readsOnly = async () => {
    await src.read(0, MiB);
    for (let k = 0; k < 24; k++) await src.read(walk.off['i' + k], 8192);
    for (let k = 0; k < 20; k++) {
      await src.read(walk.off['p' + k], 262144);
      await src.read(walk.off['q' + k], 262144);
    }
  };
  const ref = await time(readsOnly, runs);
  rows.push(['24 IFDs x 500 entries, 40 windows: whole extraction', full, ref]);

  console.log(`RAW preview extraction, median of ${runs} runs (Node ${process.version})`);
  console.log('case'.padEnd(58) + 'ms'.padStart(9) + 'ref ms'.padStart(9) + 'ratio'.padStart(8));
  for (const [name, ms, r] of rows) {
    console.log(name.padEnd(58) + ms.toFixed(2).padStart(9) + r.toFixed(2).padStart(9) + (ms / r).toFixed(2).padStart(8));
  }

  await hostile(Number(process.argv[3]) || 1000, [{ name: '16 MiB scan, random bytes', bytes: random }, { name: '16 MiB scan, all 0xFF', bytes: allFF }]);
}

const used = () => {
  const m = process.memoryUsage();
  return m.heapUsed + m.arrayBuffers;
};

// Largest growth of live memory while fn runs; `sample` is handed to fn so it can look at points
// where memory is held (every read of the extraction). Each sample collects first, so garbage
// that merely waits for the collector does not count.
async function peakExtra(fn) {
  // Array buffers are given back after a collection, not during it: let earlier runs settle.
  gc();
  await new Promise((r) => setImmediate(r));
  gc();
  const base = used();
  let peak = base;
  const sample = () => { gc(); peak = Math.max(peak, used()); };
  await fn(sample);
  sample();
  return peak - base;
}

// A file source that samples memory at every read.
function sampledSource(blob, sample) {
  const src = M.rawFileSource(blob);
  return { ...src, read: async (off, len) => { const b = await src.read(off, len); sample(); return b; } };
}

const anyEnd = (p) => p.then(() => {}, () => {});

async function hostile(size, big) {
  const crafted = [{ name: 'crafted II', bytes: Z.hostileTiff(true).bytes }, { name: 'crafted MM', bytes: Z.hostileTiff(false).bytes }];
  const files = [...Z.fuzzCorpus(size, 777), ...crafted, ...big];
  const rows = [];
  for (const f of files) {
    const blob = new Blob([f.bytes]);
    const ms = await time(() => anyEnd(M.rawPreview(blob, { decode, makeCanvas: F.fakeCanvas })), 3);
    const refMs = await time(() => blob.arrayBuffer(), 3);
    const mem = await peakExtra((sample) => anyEnd(M.rawPreview(blob, { source: sampledSource(blob, sample), decode, makeCanvas: F.fakeCanvas })));
    let keep;
    const refMem = await peakExtra(async (sample) => { keep = await blob.arrayBuffer(); sample(); });
    keep = null;
    rows.push({ name: f.name, size: f.bytes.length, ms, refMs, mem, refMem });
  }
  const most = (rs, key) => rs.reduce((a, b) => (b[key] > a[key] ? b : a));
  const mutated = rows.filter((r) => r.name.includes('#'));
  const worst = [['slowest', most(rows, 'ms')], ['most memory', most(rows, 'mem')],
    ['slowest mutated', most(mutated, 'ms')], ['most memory mutated', most(mutated, 'mem')]];
  const named = rows.filter((r) => !r.name.includes('#'));
  const KiB = (x) => (x / 1024).toFixed(0);
  console.log(`\nHostile structures: ${rows.length} files (${size} mutated camera layouts, seed 777, the crafted file in both byte orders, the two 16 MiB scans)`);
  console.log('file'.padEnd(44) + 'bytes'.padStart(9) + 'ms'.padStart(8) + 'read ms'.padStart(9) + 'extra KiB'.padStart(11) + 'read KiB'.padStart(10));
  for (const [label, r] of [...worst.map(([w, r]) => [`${w}: ${r.name}`, r]), ...named.map((r) => [r.name, r])]) {
    console.log(label.padEnd(44) + String(r.size).padStart(9) + r.ms.toFixed(2).padStart(8) + r.refMs.toFixed(2).padStart(9) +
      KiB(r.mem).padStart(11) + KiB(r.refMem).padStart(10));
  }
  const over = rows.filter((r) => r.ms > 50).length;
  console.log(`files over 50 ms: ${over}; over 1 MiB extra memory: ${rows.filter((r) => r.mem > MiB).length}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
