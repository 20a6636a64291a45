// Clip exports on a busy machine, in the program's own window: while busy loops (two per core)
// run and one process keeps about half the machine's memory allocated and touched (both started
// and ended here), numbered clips with AAC sound (every frame shows its number on a grey
// margin, fixtures/numbered-clip.js) are exported again and again:
//   stereo  1080p 10 s, stereo AAC, 30 exports
//   mono    1080p 10 s, mono AAC, 10 exports (the WAV beside it off unless --mono-wav)
//   uhd     3840 × 2160 5 s, stereo AAC, 10 exports
// For each part it prints frames out ÷ in, black frames (margin not grey), frames out of order,
// the sound's length against the source's, page-process losses (the run of a part ends at once
// with the program's line) and the resident memory of the program's processes after the first
// and the last export, and its largest value.
// Run after a build, under the lock of heavy measurements, a part at a time (each takes up to
// about ten minutes):
//   flock /tmp/zl-heavy.lock node bench/lab/clip-load-bench.mjs --part=stereo [--n=30]
// Options: --part=stereo|mono|uhd (several with commas; all by default), --n=N exports of each
// part, --loops=N busy loops (2 per core by default), --hold=GB held memory (half the machine's
// by default, never more than leaves 3 GB available), --minutes=M for each part (9 by default:
// then it reports the exports written so far), --env=NAME=VALUE for the program (repeat).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { BUILD, startXvfb, freshHome, startApp, stopApp, findWindow, sleep, orPageLost } from '../../shell/tests/e2e/x11.mjs';
import { upstream, clickWhenArmed } from '../../shell/tests/e2e/upstream.mjs';
import { numberedClip, readNumbers, streamDuration } from '../../lab/test/fixtures/numbered-clip.js';
import { CORES, availableGB, busyLoops, endLoad, holdMemory, treeRss } from './load.mjs';

const E2E_PROGRAM = path.join(BUILD, 'shell/tests/e2e/zandor-lab-e2e');
const arg = (name, def) => {
  const a = process.argv.find((v) => v.startsWith(`--${name}=`));
  return a ? a.slice(name.length + 3) : def;
};
const PARTS = {
  stereo: { n: 30, clip: { w: 1920, h: 1080, seconds: 10, sound: true, detail: true }, ex: { res: 'orig', acodec: 'pcm', arate: 48000, abits: 16 } },
  mono: { n: 10, clip: { w: 1920, h: 1080, seconds: 10, sound: true, detail: true, channels: 1 }, ex: { res: 'orig', acodec: process.argv.includes('--mono-wav') ? 'pcm' : 'aac', arate: 48000, abits: 16 } },
  uhd: { n: 10, clip: { w: 3840, h: 2160, seconds: 5, sound: true, detail: true }, ex: { res: 'orig', acodec: 'pcm', arate: 48000, abits: 16 } },
};
const parts = arg('part', 'stereo,mono,uhd').split(',');
const MINUTES = Number(arg('minutes', 9));
const loops = Number(arg('loops', CORES * 2));
const hold = Number(arg('hold', Math.max(0, Math.min(os.totalmem() / 2 ** 30 / 2, availableGB() - 3))).toFixed(1));
const extraEnv = Object.fromEntries(process.argv.filter((a) => a.startsWith('--env=')).map((a) => {
  const [k, ...v] = a.slice(6).split('=');
  return [k, v.join('=')];
}));

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-clip-load-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));

// A part's clip and its n hard links in a folder of their own; made before the load starts.
function makePart(name) {
  const part = PARTS[name];
  const n = Number(arg('n', part.n));
  const input = path.join(dir, name);
  fs.mkdirSync(input);
  const one = numberedClip(path.join(dir, `${name}.mp4`), part.clip);
  const names = [];
  for (let i = 1; i <= n; i++) {
    names.push(`k${String(i).padStart(2, '0')}.mp4`);
    fs.linkSync(one, path.join(input, names[i - 1]));
  }
  return { name, part, n, input, names, frames: readNumbers(one).length, soundIn: streamDuration(one, 'a') };
}

// One part, exported in one batch into a folder.
async function runPart({ name, part, n, input, names, frames, soundIn }) {
  const x = await startXvfb();
  const { home, env } = freshHome();
  const target = path.join(home, 'Ausgabe');
  fs.mkdirSync(target);
  const answers = path.join(home, 'answers.json');
  fs.writeFileSync(answers, JSON.stringify({ answers: { 'zandorlab-in': input, 'zandorlab-export': target } }));
  const up = await upstream({ scenario: 'zandor-lab/e2e.html?export', exportPlan: [{ material: 'video', folder: true, files: names, ex: part.ex }] });
  const app = startApp(E2E_PROGRAM, x.display, { ...env, ...extraEnv, ZL_E2E_UPSTREAM: `http://127.0.0.1:${up.server.address().port}`, ZL_E2E_FOLDERS: answers });
  const mem = [];
  let watching = true;
  let stopClicking = () => {};
  const t0 = Date.now();
  let res;
  try {
    const id = await findWindow(x.display, 'Zandor Lab');
    stopClicking = clickWhenArmed(up, x.display, id, app);
    const watcher = (async () => {
      while (watching) {
        const done = fs.readdirSync(target).filter((f) => f.endsWith('.mp4')).length;
        while (mem.length < done) {
          mem.push(treeRss(app.proc.pid));
          console.log(`  export ${mem.length} of ${n} written after ${((Date.now() - t0) / 1000).toFixed(0)} s, ${mem[mem.length - 1].toFixed(0)} MB`);
        }
        await sleep(250);
      }
    })();
    // A part that runs past its time is reported with the exports written so far.
    res = await orPageLost(app, Promise.race([
      up.wait('export', n * 600000),
      app.exited.then((e) => ({ ended: e })),
      sleep(MINUTES * 60000).then(() => ({ late: true })),
    ])).catch((e) => ({ lost: e.message }));
    watching = false;
    await watcher;
  } finally {
    watching = false;
    stopClicking();
    await stopApp(x.display, app);
    up.server.close();
    x.stop();
  }

  const secs = (Date.now() - t0) / 1000;
  console.log(`\n== ${name}: ${n} exports of ${part.clip.w}×${part.clip.h} ${part.clip.seconds} s, ${part.clip.channels === 1 ? 'mono' : 'stereo'} AAC${part.ex.acodec === 'pcm' ? ', WAV beside' : ', no WAV'}; ${secs.toFixed(0)} s`);
  if (res.lost) console.log(`  PAGE PROCESS LOST: ${res.lost.split('\n')[0]}`);
  else if (res.late) console.log(`  stopped after ${MINUTES} min with ${mem.length} of ${n} exports written`);
  else if (res.ended) console.log(`  the program ended: ${JSON.stringify(res.ended).slice(0, 300)}`);
  else {
    const b = res.batches[0];
    console.log(`  ended: ${b.failed ? `failed: ${b.failed}` : `"${b.toast}"`}${res.errors.length ? `; page errors: ${res.errors.join(' | ')}` : ''}`);
  }
  const mp4s = fs.readdirSync(target).filter((f) => f.endsWith('.mp4')).sort();
  let framesOut = 0;
  let black = 0;
  let misplaced = 0;
  let worstSound = 0;
  const blackAt = [];
  for (const f of mp4s) {
    const file = path.join(target, f);
    const got = readNumbers(file);
    framesOut += got.length;
    got.forEach((v, i) => {
      if (v === null) {
        black++;
        blackAt.push(`${f}#${i}`);
      } else if (v !== i) misplaced++;
    });
    worstSound = Math.max(worstSound, Math.abs(streamDuration(file, 'a') - soundIn));
  }
  console.log(`  MP4s ${mp4s.length} of ${n}; frames out ÷ in ${framesOut} ÷ ${frames * mp4s.length} = ${(framesOut / Math.max(1, frames * mp4s.length)).toFixed(4)}`);
  console.log(`  black frames ${black}${blackAt.length ? ` (${blackAt.slice(0, 12).join(', ')}${blackAt.length > 12 ? ', …' : ''})` : ''}; frames out of order ${misplaced}`);
  console.log(`  sound length against the source: largest difference ${(worstSound * 1000).toFixed(1)} ms (one AAC frame: ${(1024 / 48).toFixed(1)} ms)`);
  if (mem.length) console.log(`  resident memory of the program: after export 1 ${mem[0].toFixed(0)} MB, after export ${mem.length} ${mem[mem.length - 1].toFixed(0)} MB, largest ${Math.max(...mem).toFixed(0)} MB`);
  fs.rmSync(home, { recursive: true, force: true });
  return { lost: !!res.lost, black, misplaced };
}

try {
  for (const p of parts) if (!PARTS[p]) throw new Error(`no part ${p}`);
  const made = parts.map(makePart);
  console.log(`load: ${loops} busy loops on ${CORES} cores, ${hold} GB of ${(os.totalmem() / 2 ** 30).toFixed(1)} GB held${Object.keys(extraEnv).length ? `; program environment ${JSON.stringify(extraEnv)}` : ''}`);
  busyLoops(loops);
  if (hold > 0) await holdMemory(hold);
  for (const p of made) {
    await runPart(p);
    console.log(`  load average now: ${os.loadavg().map((v) => v.toFixed(1)).join(' ')}; available memory ${availableGB().toFixed(1)} GB`);
  }
} finally {
  endLoad();
}
