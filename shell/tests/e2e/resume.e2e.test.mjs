// A clip export into a folder loses its page process (as when the software GL driver crashes):
// the program loads the page again, which offers to go on; one click writes the clips not yet
// written into the same folder, with no chooser asked again, and every clip comes out whole,
// frame by frame, once. ZL_E2E_SHOTS=DIR keeps screenshots.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { withApp, freshHome, shootEvery, tempDir } from './x11.mjs';
import { upstream, clickWhenArmed } from './upstream.mjs';
import { killWebProcesses, stored, until } from './page-process.mjs';
import { numberedClip, readNumbers } from '../../../lab/test/fixtures/numbered-clip.js';

const range = (a, b) => Array.from({ length: b - a }, (_, i) => a + i);
// The second clip is long enough that the page is lost while it is being written.
const CLIPS = [
  { name: 'a.mp4', make: { w: 640, h: 360, seconds: 1, sound: true }, frames: 30 },
  { name: 'b.mp4', make: { w: 1280, h: 720, seconds: 20, sound: true }, frames: 600 },
  { name: 'c.mp4', make: { w: 640, h: 360, seconds: 2, sound: true }, frames: 60 },
];
const out = (c) => c.name.replace(/\.mp4$/, '_ZandorLab.mp4');
// The Lab's default export options write the sound beside each clip as a WAV too.
const files = (c) => [out(c), out(c).replace(/\.mp4$/, '.wav')];

test('a clip export whose page process is lost goes on after one click with the clips not yet written', { timeout: 900000 }, async () => {
  const fresh = freshHome();
  const { home } = fresh;
  const input = tempDir('resume-');
  for (const c of CLIPS) numberedClip(path.join(input, c.name), c.make);
  const target = path.join(home, 'Ausgabe');
  fs.mkdirSync(target);
  const answers = path.join(home, 'answers.json');
  fs.writeFileSync(answers, JSON.stringify({ answers: { 'zandorlab-in': input, 'zandorlab-export': target } }));
  const up = await upstream({ scenario: 'zandor-lab/e2e-resume.html' });
  const shots = process.env.ZL_E2E_SHOTS;
  try {
    await withApp({ server: up.server, home: fresh, env: { ZL_E2E_FOLDERS: answers }, expectPageLoss: 1 }, async ({ display, window, app, env }) => {
      const id = await window();
      // Its clicks go on counting across the page loaded again.
      const stopClicking = clickWhenArmed(up, display, id);
      const stopShooting = shots ? shootEvery(display, id, shots, 'resume', 2000) : null;
      try {
        await up.wait('exporting', 400000);
        // The first clip is written, and web storage holds the plan past it: now the page goes.
        await until('the first clip in the folder', () => fs.existsSync(path.join(target, out(CLIPS[0]))), 400000);
        await until('the plan past the first clip in web storage', () => stored(env.XDG_DATA_HOME, '"next":1,'), 60000);
        killWebProcesses(app);
        const before = fs.readdirSync(target);
        assert.ok(!before.includes(out(CLIPS[1])), `the second clip was written before the page was lost: ${before}`);

        const offer = await up.wait('offer', 240000);
        assert.deepEqual(offer, { text: 'Der Export in den Ordner „Ausgabe“ wurde unterbrochen: 1 von 3 Dateien ist fertig.', material: 'video' });
        const res = await up.wait('resume', 600000);
        assert.equal(res.failed, undefined, JSON.stringify(res));
        assert.deepEqual(res.errors, []);
        assert.deepEqual(res.items, CLIPS.map((c) => c.name));
        assert.equal(res.toasts.at(-1), 'Fertig · 6 Dateien im gewählten Ordner', res.toasts.join(' | '));

        // Every clip once, whole and in order; no temporary file of the lost page is left.
        assert.deepEqual(fs.readdirSync(target).sort(), CLIPS.flatMap(files).sort());
        for (const c of CLIPS) assert.deepEqual(readNumbers(path.join(target, out(c))), range(0, c.frames), c.name);
        // The folders came back without a chooser: it was asked once to load and once to export.
        assert.deepEqual(JSON.parse(fs.readFileSync(answers, 'utf8')).asked.map((a) => a.id), ['zandorlab-in', 'zandorlab-export']);
        assert.match(app.stderr(), /the page's web process ended \(crashed\); loading the page again/);
      } finally {
        stopClicking();
        if (stopShooting) await stopShooting().catch(() => {});
      }
    });
  } finally {
    fs.rmSync(input, { recursive: true, force: true });
  }
});
