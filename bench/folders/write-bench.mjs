// Writing a 500 MB body from the page into a chosen folder in the program's window, against
// `cp` of the same bytes on the same disk. Needs the built end-to-end program (build/).
// The page reads the body a 4 MiB slice at a time and hands each slice, as bytes, to the
// window through the page's native call entry (the only road that never asks WebKit for a
// request body, which crashes on a Blob); one slice is on its way while the one before it is
// written. `cp` copies within the kernel from the page cache, so the ratio stays large.
//
// ZL_BENCH_BEFORE=DIR also measures the program of another build folder (e.g. one of an older
// commit), in the same run, alternating with this one. ZL_BENCH_MB (500), ZL_BENCH_ROUNDS (3).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { BUILD, startXvfb, freshHome, startApp, stopApp, findWindow, click } from '../../shell/tests/e2e/x11.mjs';
import { stepServer } from '../../shell/tests/e2e/folders-steps.mjs';

const MB = Number(process.env.ZL_BENCH_MB || 500);
const ROUNDS = Number(process.env.ZL_BENCH_ROUNDS || 3);
const builds = [['this build', BUILD]];
if (process.env.ZL_BENCH_BEFORE) builds.unshift(['before', path.resolve(process.env.ZL_BENCH_BEFORE)]);

// One write of the body in a fresh program; the page's time and `cp`'s time for the file.
async function once(display, build) {
  const { home, env } = freshHome();
  const target = path.join(home, 'Ausgabe');
  fs.mkdirSync(target);
  const answers = path.join(home, 'answers.json');
  fs.writeFileSync(answers, JSON.stringify({ answers: { 'zandorlab-export': target } }));
  const steps = await stepServer();
  const app = startApp(path.join(build, 'shell/tests/e2e/zandor-lab-e2e'), display,
    { ...env, ZL_E2E_UPSTREAM: `http://127.0.0.1:${steps.server.address().port}`, ZL_E2E_FOLDERS: answers });
  try {
    const id = await findWindow(display, 'Zandor Lab');
    steps.queue.push({ name: 'writeBig', arg: { mb: MB } });
    await steps.wait('armed:writeBig', 90000);
    await click(display, id, 300, 300);
    const r = await steps.wait('result:writeBig', 600000);
    if (r.failed) throw new Error(r.failed);
    const file = path.join(target, 'big.bin');
    if (fs.statSync(file).size !== MB << 20) throw new Error('wrong size');
    const t0 = process.hrtime.bigint();
    execFileSync('cp', [file, path.join(target, 'copy.bin')]);
    return { page: r.result.ms, cp: Number(process.hrtime.bigint() - t0) / 1e6 };
  } finally {
    await stopApp(display, app);
    steps.server.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

const x = await startXvfb();
try {
  const runs = new Map(builds.map(([name]) => [name, []]));
  for (let round = 0; round < ROUNDS; round++)
    for (const [name, dir] of builds) runs.get(name).push(await once(x.display, dir));
  const median = (list) => [...list].sort((a, b) => a - b)[list.length >> 1];
  const rate = (ms) => (MB / (ms / 1000)).toFixed(0);
  const summary = {};
  console.log(`${MB} MB from the page into a chosen folder, ${ROUNDS} rounds (min / median / max):`);
  for (const [name, list] of runs) {
    const pages = list.map((r) => r.page).sort((a, b) => a - b);
    const ratios = list.map((r) => r.page / r.cp).sort((a, b) => a - b);
    summary[name] = median(pages);
    console.log(`  ${name}: ${pages.map((ms) => ms.toFixed(0)).join(' / ')} ms` +
      ` (median ${rate(median(pages))} MB/s); ratio to cp of the same bytes: ${ratios.map((v) => v.toFixed(1)).join(' / ')}`);
  }
  const cps = [...runs.values()].flat().map((r) => r.cp);
  console.log(`  cp: median ${median(cps).toFixed(0)} ms (${rate(median(cps))} MB/s)`);
  if (builds.length > 1) console.log(`  median time, before / this build: ${(summary.before / summary['this build']).toFixed(2)}`);
} finally {
  x.stop();
}
