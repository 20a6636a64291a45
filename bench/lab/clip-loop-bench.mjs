// 50 clip exports in a row in the program's own window: one batch of 50 clips (720p, 2 s, with
// sound, every frame numbered) loaded from a folder and exported with "Anwenden" into another,
// as MP4 with the WAV beside it. It prints whether the export ended (no crash, no hang), the
// closing toast, whether every MP4 holds every frame once in order, and the resident memory of
// the program's processes after the 1st, 10th, 20th, ... clip (sampled when its MP4 appears),
// with the growth from the 1st to the 20th and to the last.
// Run after a build (cmake --build build): node bench/lab/clip-loop-bench.mjs [--clips=N]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { BUILD, startXvfb, freshHome, startApp, stopApp, findWindow, sleep } from '../../shell/tests/e2e/x11.mjs';
import { upstream, clickWhenArmed } from '../../shell/tests/e2e/upstream.mjs';
import { numberedClip, readNumbers } from '../../lab/test/fixtures/numbered-clip.js';

const E2E_PROGRAM = path.join(BUILD, 'shell/tests/e2e/zandor-lab-e2e');
const countArg = process.argv.find((a) => a.startsWith('--clips='));
const N = countArg ? Number(countArg.slice(8)) : 50;
const FRAMES = 60;

// Resident memory of a process and all its descendants, in MB.
function treeRss(pid) {
  const kids = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const ppid = Number(fs.readFileSync(`/proc/${d}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(d));
    } catch (e) {
      // Gone meanwhile.
    }
  }
  let kb = 0;
  const walk = (p) => {
    try {
      const m = fs.readFileSync(`/proc/${p}/status`, 'utf8').match(/VmRSS:\s+(\d+)/);
      if (m) kb += Number(m[1]);
    } catch (e) {
      return;
    }
    for (const k of kids.get(p) || []) walk(k);
  };
  walk(pid);
  return kb / 1024;
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-clip-loop-'));
const input = path.join(dir, 'clips');
fs.mkdirSync(input);
const one = numberedClip(path.join(dir, 'clip.mp4'), { w: 1280, h: 720, seconds: FRAMES / 30, sound: true });
const names = [];
for (let i = 1; i <= N; i++) {
  const name = `c${String(i).padStart(2, '0')}.mp4`;
  fs.linkSync(one, path.join(input, name));
  names.push(name);
}
const x = await startXvfb();
const { home, env } = freshHome();
const target = path.join(home, 'Ausgabe');
fs.mkdirSync(target);
const answers = path.join(home, 'answers.json');
fs.writeFileSync(answers, JSON.stringify({ answers: { 'zandorlab-in': input, 'zandorlab-export': target } }));
const plan = [{ material: 'video', folder: true, files: names, ex: { res: 'orig', acodec: 'pcm', arate: 48000, abits: 16 } }];
const up = await upstream({ scenario: 'zandor-lab/e2e.html?export', exportPlan: plan });
const app = startApp(E2E_PROGRAM, x.display, { ...env, ZL_E2E_UPSTREAM: `http://127.0.0.1:${up.server.address().port}`, ZL_E2E_FOLDERS: answers });
let stopClicking = () => {};
const mem = [];
let watching = true;
try {
  const id = await findWindow(x.display, 'Zandor Lab');
  stopClicking = clickWhenArmed(up, x.display, id);
  const t0 = Date.now();
  const watcher = (async () => {
    while (watching) {
      const done = fs.readdirSync(target).filter((n) => /^c\d+_ZandorLab\.mp4$/.test(n)).length;
      while (mem.length < done) mem.push({ clip: mem.length + 1, mb: treeRss(app.proc.pid), s: (Date.now() - t0) / 1000 });
      await sleep(250);
    }
  })();
  // No new MP4 for this long: the export hangs (or the web process has gone).
  const STUCK_MS = 180000;
  const stuck = (async () => {
    let seen = -1;
    let since = Date.now();
    while (watching) {
      if (mem.length !== seen) {
        seen = mem.length;
        since = Date.now();
      } else if (Date.now() - since > STUCK_MS) return { hung: `no clip finished for ${STUCK_MS / 1000} s after clip ${seen}` };
      await sleep(1000);
    }
    return new Promise(() => {});
  })();
  const res = await Promise.race([
    up.wait('export', N * 120000),
    app.exited.then((e) => ({ crashed: e })),
    app.pageLost.then((line) => ({ lost: line })),
    stuck,
  ]).catch((e) => ({ hung: String(e) }));
  watching = false;
  await watcher;
  console.log(`\n== ${N} clip exports (720p, 2 s, sound, WAV beside) in the program's window`);
  if (res.crashed) console.log(`  the program ended: ${JSON.stringify(res.crashed).slice(0, 400)}`);
  else if (res.lost) console.log(`  the page process was lost: ${res.lost}`);
  else if (res.hung) {
    console.log(`  no end: ${res.hung}`);
    const noise = /ALSA|AL lib|D-Bus|GL video sink/;
    console.log(`  the program's last messages:\n    ${app.stderr().split('\n').filter((l) => l && !noise.test(l)).slice(-15).join('\n    ')}`);
  }
  else {
    const b = res.batches[0];
    console.log(`  ended: ${b.failed ? `failed: ${b.failed}` : `toast "${b.toast}"`}; page errors: ${res.errors.length ? res.errors.join(' | ') : 'none'}`);
  }
  const mp4s = fs.readdirSync(target).filter((n) => n.endsWith('.mp4')).sort();
  let exact = 0;
  for (const n of mp4s) {
    const got = readNumbers(path.join(target, n));
    if (got.length === FRAMES && got.every((v, i) => v === i)) exact++;
  }
  console.log(`  MP4s written ${mp4s.length} of ${N}, frame-exact ${exact}; WAVs ${fs.readdirSync(target).filter((n) => n.endsWith('.wav')).length}`);
  for (const m of mem.filter((k) => k.clip === 1 || k.clip % 10 === 0 || k.clip === mem.length)) console.log(`  after clip ${m.clip} (${m.s.toFixed(0)} s): ${m.mb.toFixed(0)} MB`);
  const at = (k) => mem.find((m) => m.clip === k);
  if (at(1) && at(20)) console.log(`  growth 1st → 20th clip: ${(at(20).mb - at(1).mb).toFixed(0)} MB (goal: within 100 MB)`);
  if (at(1) && mem.length > 1) console.log(`  growth 1st → last clip: ${(mem[mem.length - 1].mb - at(1).mb).toFixed(0)} MB`);
} finally {
  watching = false;
  stopClicking();
  await stopApp(x.display, app);
  up.server.close();
  x.stop();
  fs.rmSync(home, { recursive: true, force: true });
  fs.rmSync(dir, { recursive: true, force: true });
}
