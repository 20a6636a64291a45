// Loading a folder of 200 photos in the program's window: through the Lab's folder picker
// (the native folder chooser, answered with the folder) against the same files through a
// plain multi-file input (answered with the 200 paths), both up to the Lab's list of items.
// Needs the built end-to-end program (build/).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { BUILD, startXvfb, freshHome, startApp, stopApp, findWindow, click } from '../../shell/tests/e2e/x11.mjs';
import { stepServer } from '../../shell/tests/e2e/folders-steps.mjs';

const COUNT = Number(process.env.ZL_BENCH_PHOTOS || 200);
const SIZE = process.env.ZL_BENCH_PHOTO_SIZE || '3000x2000';
const ROUNDS = Number(process.env.ZL_BENCH_ROUNDS || 2);
const COLOURS = ['#a03020-#2040a0', '#208040-#f0e0c0', '#303030-#e0e0e0', '#c08020-#102040'];

// COUNT noisy JPEGs (a few distinct pictures, copied) in four sub-folders.
function photoFolder(root) {
  const bases = COLOURS.map((c, i) => {
    const file = path.join(root, `base${i}.jpg`);
    execFileSync('convert', ['-size', SIZE, `gradient:${c}`, '-attenuate', '0.4', '+noise', 'Gaussian', '-quality', '90', file]);
    return file;
  });
  const folder = path.join(root, 'Fotos');
  const files = [];
  for (let i = 0; i < COUNT; i++) {
    const file = path.join(folder, `Teil_${i % 4}`, `IMG_${String(i + 1).padStart(4, '0')}.jpg`);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.copyFileSync(bases[i % bases.length], file);
    files.push(file);
  }
  for (const b of bases) fs.rmSync(b);
  return { folder, files };
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const x = await startXvfb();
const { home, env } = freshHome();
const { folder, files } = photoFolder(home);
const megabytes = files.reduce((n, f) => n + fs.statSync(f).size, 0) / 1e6;
const answers = path.join(home, 'answers.json');
fs.writeFileSync(answers, JSON.stringify({ answers: { 'zandorlab-in': folder, 'file-input': files } }));
const steps = await stepServer();
const app = startApp(path.join(BUILD, 'shell/tests/e2e/zandor-lab-e2e'), x.display,
  { ...env, ZL_E2E_UPSTREAM: `http://127.0.0.1:${steps.server.address().port}`, ZL_E2E_FOLDERS: answers });
try {
  const id = await findWindow(x.display, 'Zandor Lab');
  steps.queue.push({ name: 'settled' });
  await steps.wait('result:settled', 90000);
  const run = async (via) => {
    steps.queue.push({ name: 'loadTimed', arg: { via } });
    await steps.wait('armed:loadTimed', 90000);
    await click(x.display, id, 300, 300);
    const r = await steps.wait('result:loadTimed', 900000);
    if (r.failed) throw new Error(r.failed);
    if (r.result.items !== COUNT) throw new Error(`${via}: ${r.result.items} of ${COUNT} photos loaded`);
    console.log(`${via === 'picker' ? 'folder chooser     ' : 'multi-file input   '}: ${(r.result.ms / 1000).toFixed(2)} s`);
    return r.result.ms;
  };
  console.log(`${COUNT} photos of ${SIZE} px, ${megabytes.toFixed(0)} MB, in four sub-folders`);
  const times = { picker: [], input: [] };
  for (let i = 0; i < ROUNDS; i++) {
    times.picker.push(await run('picker'));
    times.input.push(await run('input'));
  }
  const [p, f] = [median(times.picker), median(times.input)];
  console.log(`median: folder chooser ${(p / 1000).toFixed(2)} s (${(COUNT / (p / 1000)).toFixed(1)} photos/s), ` +
    `multi-file input ${(f / 1000).toFixed(2)} s (${(COUNT / (f / 1000)).toFixed(1)} photos/s)`);
  console.log(`ratio (folder chooser / multi-file input): ${(p / f).toFixed(2)}`);
} finally {
  await stopApp(x.display, app);
  steps.server.close();
  x.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
