// Writing a 500 MB body from the page into a chosen folder in the program's window, against
// `cp` of the same bytes on the same disk. Needs the built end-to-end program (build/).
// Each 4 MiB slice is read into the page as Base64 text and handed to the window through the
// page's native call entry (the only road that never asks WebKit for a request body, which
// crashes on a Blob): the call's JSON text is built in the page, copied across processes and
// parsed in the window, about 95 ms per slice here, and the native decode and write take a
// small part. `cp` copies within the kernel from the page cache, so the ratio stays large.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { BUILD, startXvfb, freshHome, startApp, stopApp, findWindow, click } from '../../shell/tests/e2e/x11.mjs';
import { stepServer } from '../../shell/tests/e2e/folders-steps.mjs';

const MB = Number(process.env.ZL_BENCH_MB || 500);
const x = await startXvfb();
const { home, env } = freshHome();
const target = path.join(home, 'Ausgabe');
fs.mkdirSync(target);
const answers = path.join(home, 'answers.json');
fs.writeFileSync(answers, JSON.stringify({ answers: { 'zandorlab-export': target } }));
const steps = await stepServer();
const app = startApp(path.join(BUILD, 'shell/tests/e2e/zandor-lab-e2e'), x.display,
  { ...env, ZL_E2E_UPSTREAM: `http://127.0.0.1:${steps.server.address().port}`, ZL_E2E_FOLDERS: answers });
try {
  const id = await findWindow(x.display, 'Zandor Lab');
  steps.queue.push({ name: 'writeBig', arg: { mb: MB } });
  await steps.wait('armed:writeBig', 90000);
  await click(x.display, id, 300, 300);
  const r = await steps.wait('result:writeBig', 600000);
  if (r.failed) throw new Error(r.failed);
  const file = path.join(target, 'big.bin');
  if (fs.statSync(file).size !== MB << 20) throw new Error('wrong size');
  const t0 = process.hrtime.bigint();
  execFileSync('cp', [file, path.join(target, 'copy.bin')]);
  const cpMs = Number(process.hrtime.bigint() - t0) / 1e6;
  const rate = (ms) => (MB / (ms / 1000)).toFixed(0);
  console.log(`page → chosen folder: ${MB} MB in ${r.result.ms.toFixed(0)} ms (${rate(r.result.ms)} MB/s)`);
  console.log(`cp of the same bytes: ${MB} MB in ${cpMs.toFixed(0)} ms (${rate(cpMs)} MB/s)`);
  console.log(`ratio (page time / cp time): ${(r.result.ms / cpMs).toFixed(2)}`);
} finally {
  await stopApp(x.display, app);
  steps.server.close();
  x.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
