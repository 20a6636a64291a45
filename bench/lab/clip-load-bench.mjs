// Clip exports on a busy machine, in the program's own window: while busy loops (two per core)
// run and one process keeps about half the machine's memory allocated and touched (both started
// and ended here), numbered clips with AAC sound (every frame shows its number on a grey
// margin, fixtures/numbered-clip.js) are exported again and again:
//   stereo  1080p 10 s, stereo AAC, 30 exports
//   mono    1080p 10 s, mono AAC, 10 exports (the WAV beside it off unless --mono-wav)
//   uhd     3840 × 2160 5 s, stereo AAC, 10 exports
//   long    640 × 360 60 s at 59.94 fps (3,596 frames), stereo AAC, 40 exports
//   long24  the same at 23.976 fps
// A long part goes on after a lost page process: the program is started again with the clips
// not yet written, so that it gives a loss rate per export begun. Each MP4 is checked as soon as
// it is written (its numbers repeat every 1024 frames).
// For each part it prints frames out ÷ in, black frames (margin not grey), frames out of order,
// the sound's length against the source's, page-process losses (the run of a part ends at once
// with the program's line) and the resident memory of the program's processes after the first
// and the last export, and its largest value.
// Run after a build, under the lock of heavy measurements, a part at a time (each takes up to
// about ten minutes):
//   flock /tmp/zl-heavy.lock node bench/lab/clip-load-bench.mjs --part=stereo [--n=30]
// Options: --part=stereo|mono|uhd|long|long24 (several with commas; all by default), --n=N exports of each
// part, --loops=N busy loops (2 per core by default), --hold=GB held memory (half the machine's
// by default, never more than leaves 3 GB available), --minutes=M for each part (9 by default:
// then it reports the exports written so far), --env=NAME=VALUE for the program (repeat),
// --batch=K clips per start of the program in a long part (2 by default; the page gives one
// batch 30 minutes), --cores=DIR: the program runs in DIR with its page process outside
// WebKit's sandbox, so that a crashing page process leaves a core file there (run with
// `ulimit -c unlimited`; the kernel's core_pattern "core" writes into the working folder).
// ZL_BUILD_DIR=DIR measures the program of another build folder (e.g. a copy of build/ made
// before a change).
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
  // Long clips of many frames, where a page-process loss was met: exported until n are written
  // (a loss starts the program again with the clips not yet written).
  long: { n: 40, clip: { w: 640, h: 360, fps: '60000/1001', seconds: 60, sound: true, detail: true }, ex: { res: 'orig', acodec: 'aac', arate: 48000, abits: 16 } },
  long24: { n: 40, clip: { w: 640, h: 360, fps: '24000/1001', seconds: 60, sound: true, detail: true }, ex: { res: 'orig', acodec: 'aac', arate: 48000, abits: 16 } },
};
// The numbers a clip carries repeat after this many frames.
const NUMBERS = 1024;
const parts = arg('part', 'stereo,mono,uhd').split(',');
const MINUTES = Number(arg('minutes', 9));
const BATCH = Number(arg('batch', 2));
const loops = Number(arg('loops', CORES * 2));
const hold = Number(Number(arg('hold', Math.max(0, Math.min(os.totalmem() / 2 ** 30 / 2, availableGB() - 3)))).toFixed(1));
const extraEnv = Object.fromEntries(process.argv.filter((a) => a.startsWith('--env=')).map((a) => {
  const [k, ...v] = a.slice(6).split('=');
  return [k, v.join('=')];
}));

// --cores=DIR: the program runs in DIR with its page process outside the sandbox, so that a
// crashing page process leaves its core file there (with `ulimit -c unlimited` in the shell).
const CORES_DIR = arg('cores', null) && path.resolve(arg('cores'));
if (CORES_DIR) {
  fs.mkdirSync(CORES_DIR, { recursive: true });
  process.chdir(CORES_DIR);
}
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

// The name the Lab gives a clip's MP4.
const outputName = (clip) => clip.replace(/\.mp4$/, '_ZandorLab.mp4');

// One output checked by its numbers: frames, black frames (margin not grey), frames whose number
// is not their place, and the sound's length against the source's.
function checkOutput(file, soundIn) {
  const got = readNumbers(file);
  const blackAt = [];
  let misplaced = 0;
  got.forEach((v, i) => {
    if (v === null) blackAt.push(i);
    else if (v !== i % NUMBERS) misplaced++;
  });
  return { frames: got.length, blackAt, misplaced, soundOff: Math.abs(streamDuration(file, 'a') - soundIn) };
}

// One start of the program exporting `names` in one batch into `target`; each MP4 is checked as
// soon as it is written. Ends with the batch, a lost page process, the program's end or `until`.
async function runOnce({ part, input, soundIn }, names, target, until, checked) {
  const x = await startXvfb();
  const { home, env } = freshHome();
  const answers = path.join(home, 'answers.json');
  fs.writeFileSync(answers, JSON.stringify({ answers: { 'zandorlab-in': input, 'zandorlab-export': target } }));
  const up = await upstream({ scenario: 'zandor-lab/e2e.html?export', exportPlan: [{ material: 'video', folder: true, files: names, ex: part.ex }] });
  // Core files of the page process land in the program's working folder (the kernel's pattern
  // "core"); the web process sandbox would keep them from being written.
  const app = startApp(E2E_PROGRAM, x.display, {
    ...env, ...extraEnv, ZL_E2E_UPSTREAM: `http://127.0.0.1:${up.server.address().port}`, ZL_E2E_FOLDERS: answers,
    ...(CORES_DIR ? { WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1' } : {}),
  });
  let watching = true;
  let stopClicking = () => {};
  const t0 = Date.now();
  let res;
  const look = () => {
    for (const f of fs.readdirSync(target).filter((f) => f.endsWith('.mp4') && !checked.has(f)).sort()) {
      const c = checkOutput(path.join(target, f), soundIn);
      c.rss = watching ? treeRss(app.proc.pid) : null;
      checked.set(f, c);
      console.log(`  ${f} written after ${((Date.now() - t0) / 1000).toFixed(0)} s: frames ${c.frames}, black ${c.blackAt.length}${c.blackAt.length ? ` (${c.blackAt.slice(0, 8).join(', ')})` : ''}, misplaced ${c.misplaced}${c.rss === null ? '' : `, ${c.rss.toFixed(0)} MB`}; load ${os.loadavg()[0].toFixed(0)}`);
    }
  };
  try {
    const id = await findWindow(x.display, 'Zandor Lab');
    stopClicking = clickWhenArmed(up, x.display, id, app);
    const watcher = (async () => {
      while (watching) {
        look();
        await sleep(500);
      }
    })();
    // Only the program's own line counts as a lost page process; the page gives a batch 30
    // minutes, so this wait gives it more.
    res = await orPageLost(app, Promise.race([
      up.wait('export', Math.max(names.length * 600000, 35 * 60000)),
      app.exited.then((e) => ({ ended: e })),
      sleep(Math.max(0, until - Date.now())).then(() => ({ late: true })),
    ])).catch((e) => (/page process was lost/.test(e.message) ? { lost: e.message } : { stuck: e.message }));
    watching = false;
    await watcher;
  } finally {
    watching = false;
    stopClicking();
    await stopApp(x.display, app);
    up.server.close();
    x.stop();
  }
  look();
  fs.rmSync(home, { recursive: true, force: true });
  return res;
}

// One part: its clips exported in one batch into a folder; for a part of long clips, a lost page
// process starts the program again with the clips not yet written, until all are or time is up.
async function runPart({ name, part, n, input, names, frames, soundIn }) {
  const target = fs.mkdtempSync(path.join(dir, 'out-'));
  const checked = new Map();
  const again = name.startsWith('long');
  const until = Date.now() + MINUTES * 60000;
  const t0 = Date.now();
  let losses = 0;
  let res;
  for (;;) {
    // A long part's batches stay short enough for the page's own limit on one batch. `checked`
    // holds the MP4s written, by their own names.
    const left = names.filter((f) => !checked.has(outputName(f))).slice(0, again ? BATCH : n);
    const before = checked.size;
    // The page loads the whole chosen folder: one folder per batch, holding just its clips.
    const batchIn = left.length === n ? input : fs.mkdtempSync(path.join(dir, 'in-'));
    if (batchIn !== input) for (const f of left) fs.linkSync(path.join(input, f), path.join(batchIn, f));
    res = await runOnce({ part, input: batchIn, soundIn }, left, target, until, checked);
    if (res.lost) {
      losses++;
      console.log(`  PAGE PROCESS LOST after ${checked.size} of ${n} written (${((Date.now() - t0) / 1000).toFixed(0)} s): ${res.lost.split('\n')[0]}`);
      // The kernel writes every core as "core": each loss's is kept under a name of its own.
      if (CORES_DIR && fs.existsSync(path.join(CORES_DIR, 'core'))) {
        const kept = path.join(CORES_DIR, `core-${name}-${Date.now()}`);
        fs.renameSync(path.join(CORES_DIR, 'core'), kept);
        console.log(`  core file: ${kept}`);
      }
    }
    if (!again || checked.size >= n || Date.now() >= until) break;
    if (!res.lost && checked.size === before) break;
  }

  const secs = (Date.now() - t0) / 1000;
  const c = part.clip;
  console.log(`\n== ${name}: ${n} exports of ${c.w}×${c.h} ${c.seconds} s${c.fps ? ` at ${c.fps} fps` : ''}, ${c.channels === 1 ? 'mono' : 'stereo'} AAC${part.ex.acodec === 'pcm' ? ', WAV beside' : ', no WAV'}; ${secs.toFixed(0)} s`);
  if (res.late) console.log(`  stopped after ${MINUTES} min with ${checked.size} of ${n} exports written`);
  else if (res.stuck) console.log(`  no answer from the page: ${res.stuck}`);
  else if (res.ended) console.log(`  the program ended: ${JSON.stringify(res.ended).slice(0, 300)}`);
  else if (!res.lost) {
    const b = res.batches[0];
    console.log(`  ended: ${b.failed ? `failed: ${b.failed}` : `"${b.toast}"`}${res.errors.length ? `; page errors: ${res.errors.join(' | ')}` : ''}`);
  }
  const outs = [...checked.entries()];
  const framesOut = outs.reduce((a, [, o]) => a + o.frames, 0);
  const blackAt = outs.flatMap(([f, o]) => o.blackAt.map((i) => `${f}#${i}`));
  const misplaced = outs.reduce((a, [, o]) => a + o.misplaced, 0);
  const worstSound = Math.max(0, ...outs.map(([, o]) => o.soundOff));
  const exportsRun = checked.size + losses;
  console.log(`  page-process losses ${losses} in ${exportsRun} exports begun (${(losses / Math.max(1, exportsRun) * 100).toFixed(1)} %)`);
  console.log(`  MP4s ${outs.length} of ${n}; frames out ÷ in ${framesOut} ÷ ${frames * outs.length} = ${(framesOut / Math.max(1, frames * outs.length)).toFixed(4)}`);
  console.log(`  black frames ${blackAt.length}${blackAt.length ? ` (${blackAt.slice(0, 12).join(', ')}${blackAt.length > 12 ? ', …' : ''})` : ''}; frames out of order ${misplaced}`);
  console.log(`  sound length against the source: largest difference ${(worstSound * 1000).toFixed(1)} ms (one AAC frame: ${(1024 / 48).toFixed(1)} ms)`);
  const mem = outs.map(([, o]) => o.rss).filter((v) => v !== null);
  if (mem.length) console.log(`  resident memory of the program: after export 1 ${mem[0].toFixed(0)} MB, after export ${mem.length} ${mem[mem.length - 1].toFixed(0)} MB, largest ${Math.max(...mem).toFixed(0)} MB`);
  return { losses, black: blackAt.length, misplaced };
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
// A part's time limit is still pending: nothing is left to wait for.
process.exit(0);
