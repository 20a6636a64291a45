// The MP4 writer on a ten-minute clip: 18,000 video samples (about 40 KB, key frames larger)
// and 28,000 AAC frames (about 800 B), 0.74 GB in all. Printed, as medians of several runs:
//   - mp4Layout alone (header, sample tables, moov) with the moov size;
//   - mp4Mux (the layout plus the Blob of header, samples and moov);
//   - the reference: the same arrays concatenated into one buffer, in the same process;
// with their ratio, and the memory each result adds to the samples (resident set growth,
// measured once each in a fresh process, since freed memory stays resident for reuse).
// Run: node bench/lab/mp4-bench.mjs
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { mp4Mux } from '../../lab/src/export/mp4/mux.js';
import { mp4Layout } from '../../lab/src/export/mp4/layout.js';
import { aacASC } from '../../lab/src/export/mp4/aac-config.js';

const SELF = fileURLToPath(import.meta.url);

if (!global.gc) {
  const r = spawnSync(process.execPath, ['--expose-gc', SELF], { stdio: 'inherit' });
  process.exit(r.status === null ? 1 : r.status);
}
const MEMORY_RUN = process.argv[2]; // "mux" or "concat": one memory measurement, printed as JSON

const MB = 1e6;
const VIDEO_N = 18000;
const AUDIO_N = 28000;

// Deterministic sizes around the means; every sample its own array, as the encoders hand them over.
let seed = 1;
const rnd = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
const sample = (n) => {
  const a = new Uint8Array(n);
  a[0] = n & 255;
  return a;
};
const V = {
  w: 1920,
  h: 1080,
  avcC: Uint8Array.from([1, 0x64, 0, 0x28, 0xff, 0xe1, 0, 4, 0x67, 0x64, 0, 0x28, 1, 0, 4, 0x68, 0xee, 0x3c, 0x80]),
  samples: Array.from({ length: VIDEO_N }, (_, i) => ({
    data: sample(i % 60 === 0 ? 150000 : Math.round(30000 + 18000 * rnd())),
    ts: Math.round((i * 1e6) / 30),
    key: i % 60 === 0,
  })),
};
const A = { rate: 48000, ch: 2, asc: aacASC(48000, 2), samples: Array.from({ length: AUDIO_N }, () => sample(Math.round(600 + 400 * rnd()))) };
const parts = [...V.samples.map((s) => s.data), ...A.samples];
const payload = parts.reduce((a, p) => a + p.length, 0);

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// Median time of fn over `runs` runs after a warm-up.
function measure(fn, runs) {
  fn();
  const times = [];
  for (let i = 0; i < runs; i++) {
    global.gc();
    const t0 = process.hrtime.bigint();
    fn();
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  global.gc();
  return median(times);
}

// Resident growth of one run of `which` in a fresh process, its result still held.
function memoryOf(which) {
  const r = spawnSync(process.execPath, ['--expose-gc', SELF, which], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(r.stderr);
  return JSON.parse(r.stdout).grew;
}

function concatenate() {
  const out = new Uint8Array(payload);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

const RUNS = { mux: () => mp4Mux(V, A), concat: concatenate };
if (MEMORY_RUN) {
  global.gc();
  const rss0 = process.memoryUsage().rss;
  const held = RUNS[MEMORY_RUN]();
  console.log(JSON.stringify({ grew: process.memoryUsage().rss - rss0, size: held.size || held.length }));
  process.exit(0);
}

const fmt = (x, d = 1) => x.toFixed(d);
console.log(`mp4 bench: ${VIDEO_N} video + ${AUDIO_N} audio samples, payload ${fmt(payload / MB)} MB (node ${process.version})`);
const layout = measure(() => mp4Layout(V, A), 7);
const moovBytes = mp4Layout(V, A).moov.length;
console.log(`  mp4Layout (header + moov):               ${fmt(layout)} ms, moov ${fmt(moovBytes / 1e3)} KB`);
const mux = measure(RUNS.mux, 5);
const ref = measure(RUNS.concat, 5);
const muxMem = memoryOf('mux');
const refMem = memoryOf('concat');
console.log(`  mp4Mux (layout + Blob):                  ${fmt(mux)} ms, resident growth ${fmt(muxMem / MB)} MB`);
console.log(`  reference: concatenate into one buffer:  ${fmt(ref)} ms, resident growth ${fmt(refMem / MB)} MB`);
console.log(`  ratio mp4Mux / reference: ${fmt(mux / ref, 2)} (time), ${fmt(muxMem / refMem, 2)} (memory); mp4Layout / reference: ${fmt(layout / ref, 3)}`);
