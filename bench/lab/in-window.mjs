// One export in the program's own window, for the benchmarks: the end-to-end build of the
// program (its Lab page carries the test probe, shell/tests/e2e/lab-probe.js) loads one batch
// from a folder through the window's folder picker and exports it with "Anwenden" into a fresh
// folder, both with real clicks. Measured from the moment before the click on "Anwenden" to the
// end of the export: wall time (the probe's), CPU-seconds of the program's whole process tree,
// CPU of the web process's threads by name, and memory. A lost page process fails it at once
// with the program's own message.
import fs from 'node:fs';
import path from 'node:path';

import { freshHome, startApp, stopApp, sleep, findWindow, orPageLost } from '../../shell/tests/e2e/x11.mjs';
import { upstream, clickWhenArmed } from '../../shell/tests/e2e/upstream.mjs';
import { treeCpu, threadCpu, threadDelta, findInTree, memory } from './proc-figures.mjs';

export const E2E_PROGRAM = (root) => path.join(root, 'build/shell/tests/e2e/zandor-lab-e2e');

// Samples the memory of the program's tree every 200 ms, from mark() on.
function sampler(pid) {
  let on = true;
  let base = null;
  let peak = { tree: 0, web: 0 };
  const loop = (async () => {
    while (on) {
      const m = memory(pid);
      peak = { tree: Math.max(peak.tree, m.tree), web: Math.max(peak.web, m.web) };
      await sleep(200);
    }
  })();
  return {
    mark: () => {
      base = memory(pid);
      peak = { ...base };
    },
    stop: async () => {
      on = false;
      await loop;
      return { base, peak };
    },
  };
}

// x: the X server ({display}); program: the binary; batch: one batch of the probe's plan
// ({material, folder: true, files, ex, fx}, or {reference: NAME}: a plain decode → upload →
// read-back → JPEG of file NAME in the same page, a bound); folder: where its files are; files:
// {NAME: path} the probe may fetch. Resolves with { s, cpu, threads, main (CPU-s of the web
// process's main thread), mem, batch (the probe's report), out (the folder written), home }; the
// caller removes home when done (removeHome).
export async function exportInWindow(x, program, batch, folder, files = {}) {
  const { home, env } = freshHome();
  const up = await upstream({ scenario: 'zandor-lab/e2e.html?export', exportPlan: [batch], files });
  const out = path.join(home, 'Ausgabe');
  fs.mkdirSync(out);
  const answers = path.join(home, 'answers.json');
  fs.writeFileSync(answers, JSON.stringify({ answers: { 'zandorlab-in': folder, 'zandorlab-export': out } }));
  const app = startApp(program, x.display, { ...env, ZL_E2E_UPSTREAM: `http://127.0.0.1:${up.server.address().port}`, ZL_E2E_FOLDERS: answers });
  const pid = app.proc.pid;
  const mem = sampler(pid);
  let stopClicking = () => {};
  try {
    const id = await orPageLost(app, findWindow(x.display, 'Zandor Lab'));
    stopClicking = clickWhenArmed(up, x.display, id, app);
    await orPageLost(app, up.wait('mark', 3600000));
    mem.mark();
    const web = findInTree(pid, 'WebKitWebProces');
    const cpu0 = treeCpu(pid);
    const th0 = web ? threadCpu(web) : {};
    const res = await orPageLost(app, up.wait('export', 3600000));
    const cpu = treeCpu(pid) - cpu0;
    const th1 = web ? threadCpu(web) : {};
    const threads = web ? threadDelta(th0, th1) : {};
    const mainKey = Object.keys(th1).find((k) => k.endsWith(`\t${web}`));
    const main = mainKey ? th1[mainKey] - (th0[mainKey] || 0) : 0;
    const b = res.batches[0];
    if (b.failed) throw new Error(`batch failed: ${b.failed}`);
    return { s: b.ms / 1000, cpu, threads, main, mem: await mem.stop(), batch: b, out, home };
  } catch (e) {
    const said = app.stderr().trim().split('\n').slice(-20).join('\n');
    if (said) e.message += `\nthe program's last messages:\n${said}`;
    throw e;
  } finally {
    await mem.stop();
    stopClicking();
    await stopApp(x.display, app);
    up.server.close();
  }
}

// Removes a run's home; the web view's helper processes may still write their caches there
// for a moment after the program has ended.
export function removeHome(home) {
  try {
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch (e) {
    console.warn(`left ${home}: ${e.message}`);
  }
}

// The thread names that took the most CPU in `by` (summed over `runs` runs), per run.
export function topThreads(by, runs = 1, n = 6) {
  const total = Object.values(by).reduce((a, v) => a + v, 0);
  return Object.entries(by).sort((a, b) => b[1] - a[1]).slice(0, n)
    .map(([name, v]) => `${name} ${(v / runs).toFixed(2)} s (${((v / total) * 100).toFixed(0)} %)`).join(', ');
}
