// Loading a folder of 200 different photos in the program's window: through the Lab's folder
// picker (the native folder chooser, answered with the folder) against the same files through a
// plain multi-file input (answered with the 200 paths), both up to the Lab's list of items.
// Rounds alternate the two ways (ZL_BENCH_ROUNDS, default 5); min / median / max and the ratio
// within each round are printed. Needs the built end-to-end program (build/).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { BUILD, startXvfb, freshHome, startApp, stopApp, findWindow, click } from '../../shell/tests/e2e/x11.mjs';
import { stepServer } from '../../shell/tests/e2e/folders-steps.mjs';

const COUNT = Number(process.env.ZL_BENCH_PHOTOS || 200);
const SIZE = process.env.ZL_BENCH_PHOTO_SIZE || '3000x2000';
const ROUNDS = Number(process.env.ZL_BENCH_ROUNDS || 5);

// COUNT different photo-like JPEGs (moving gradients with grain, every one its own picture, so
// no decode is helped by a cache) in four sub-folders.
function photoFolder(root) {
  const made = path.join(root, 'made');
  fs.mkdirSync(made);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `gradients=s=${SIZE}:speed=0.05:n=5,noise=alls=14:allf=t`,
    '-frames:v', String(COUNT), '-q:v', '3', path.join(made, 'IMG_%04d.jpg')]);
  const folder = path.join(root, 'Fotos');
  const files = [];
  for (let i = 0; i < COUNT; i++) {
    const name = `IMG_${String(i + 1).padStart(4, '0')}.jpg`;
    const file = path.join(folder, `Teil_${i % 4}`, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.renameSync(path.join(made, name), file);
    files.push(file);
  }
  fs.rmSync(made, { recursive: true, force: true });
  return { folder, files };
}

function minMedMax(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  const mid = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  return [s[0], mid, s[s.length - 1]];
}
const show = (xs, f) => minMedMax(xs).map(f).join(' / ');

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
  const s = (ms) => (ms / 1000).toFixed(2);
  console.log(`min / median / max of ${ROUNDS}: folder chooser ${show(times.picker, s)} s (${show(times.picker.map((ms) => COUNT / (ms / 1000)), (v) => v.toFixed(1))} photos/s), ` +
    `multi-file input ${show(times.input, s)} s (${show(times.input.map((ms) => COUNT / (ms / 1000)), (v) => v.toFixed(1))} photos/s)`);
  console.log(`ratio (folder chooser / multi-file input), per round: ${show(times.picker.map((p, i) => p / times.input[i]), (v) => v.toFixed(2))}`);
} finally {
  await stopApp(x.display, app);
  steps.server.close();
  x.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
