// The clip reader on the files that once ate the machine: QuickTime files with PCM sound whose
// table counts every PCM frame (10 and 30 minutes, as cameras write them), and tables whose
// count says 2^31 inside a tiny box. For each: wall and CPU milliseconds of readMovie (best of
// 5), the heap and resident memory it added, and ffprobe reading the same file's headers as the
// reference, with the ratio.
//
//   node --expose-gc bench/lab/reader-bench.mjs
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

import { readMovie } from '../../lab/src/media/reader/index.js';
import {
  avc1, cameraMovie, claims, movie, trak, u32, videoTables,
} from '../../lab/test/fixtures/mp4-build.js';

const BIG = 2 ** 31;
const damaged = (type, bad, extra = {}) => {
  const tables = videoTables(4).filter((t) => String.fromCharCode(...t.subarray(4, 8)) !== type);
  return movie([trak({ handler: 'vide', entries: [avc1()], tables: type ? [...tables, bad] : tables, ...extra })]);
};

const FILES = [
  ['PCM table, 10 min', cameraMovie(10)],
  ['PCM table, 30 min', cameraMovie(30)],
  ['stts count 2^31', damaged('stts', claims('stts', BIG))],
  ['stsz count 2^31', damaged('stsz', claims('stsz', BIG, u32(0)))],
  ['stco count 2^31', damaged('stco', claims('stco', BIG))],
  ['ctts count 2^31', damaged('ctts', claims('ctts', BIG))],
  ['elst count 2^31', damaged('', null, { edits: claims('elst', BIG) })],
];

const gc = () => globalThis.gc && globalThis.gc();
const mb = (b) => (b / 1048576).toFixed(1);

async function once(bytes) {
  gc();
  const m0 = process.memoryUsage();
  const c0 = process.cpuUsage();
  const t0 = performance.now();
  let outcome;
  let kept;
  try {
    kept = await readMovie(new Blob([bytes]));
    outcome = `video ${kept.video ? kept.video.samples.length : 0} samples, sound ${kept.audio ? kept.audio.samples.length : 0} records`;
  } catch (e) {
    outcome = `error: ${e.message}`;
  }
  const wall = performance.now() - t0;
  const c = process.cpuUsage(c0);
  const m1 = process.memoryUsage();
  kept = null;
  return { wall, cpu: (c.user + c.system) / 1000, heap: m1.heapUsed - m0.heapUsed, rss: m1.rss - m0.rss, outcome };
}

function ffprobeMs(file) {
  const t0 = performance.now();
  try {
    execFileSync('ffprobe', ['-v', 'quiet', '-show_entries', 'stream=codec_name', '-of', 'csv=p=0', file]);
  } catch (e) {
    // A damaged file is refused: its time counts all the same.
  }
  return performance.now() - t0;
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-reader-bench-'));
try {
  if (!globalThis.gc) console.log('(run with node --expose-gc for steadier memory figures)');
  console.log('file                  moov KiB   wall ms   cpu ms   heap +MB   rss +MB   ffprobe ms   ratio   result');
  for (const [name, bytes] of FILES) {
    const file = path.join(dir, 'clip.mov');
    fs.writeFileSync(file, bytes);
    const runs = [];
    for (let i = 0; i < 5; i++) runs.push(await once(bytes));
    const best = runs.reduce((a, r) => (r.wall < a.wall ? r : a));
    const worstRss = Math.max(...runs.map((r) => r.rss));
    const ref = Math.min(...[0, 1, 2].map(() => ffprobeMs(file)));
    console.log([
      name.padEnd(20), String(Math.round(bytes.length / 1024)).padStart(9), best.wall.toFixed(1).padStart(9), best.cpu.toFixed(1).padStart(8),
      mb(best.heap).padStart(10), mb(worstRss).padStart(9), ref.toFixed(1).padStart(12), (best.wall / ref).toFixed(2).padStart(7), `  ${best.outcome}`,
    ].join(' '));
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
