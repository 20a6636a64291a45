// The process that runs the page dies (as when the software GL driver crashes during an
// export): the program loads the page again once, with a note, and keeps web storage; a second
// death within a minute shows the note alone instead of loading the page in a loop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import { withApp, waitForPicture, savePng } from './x11.mjs';
import { killWebProcesses, stored, until, webProcesses } from './page-process.mjs';
import { upstream } from './upstream.mjs';

const RELOADED = 'Die Seite ist abgestürzt und wurde neu geladen. Die geladenen Fotos und Clips sind verloren, '
  + 'deine Einstellungen sind erhalten.';

test('a dead page process: one reload with a note, then the note alone', { timeout: 360000 }, async () => {
  const up = await upstream({ scenario: 'crash.html' });
  const shots = process.env.ZL_E2E_SHOTS;
  await withApp({ server: up.server, expectPageLoss: 2 }, async ({ display, app, window, env }) => {
    await up.wait('load-1', 60000);
    // The page's report comes through the program, its count goes to WebKit's storage on
    // another channel: killed before the count left the page process, the reloaded page would
    // count 1 again and never report load-2. The first count is the key's first write.
    await until('the count in web storage', () => stored(env.XDG_DATA_HOME, 'e2e.crash.loads'), 60000);
    const first = killWebProcesses(app);

    // Loaded again: the count kept in web storage goes on, and the note is on the page. The
    // program reloads first, then a new web process starts and loads the page, which under
    // load can take longer than the first start; a page that never comes says what came.
    await until('the reload in the log', () => /loading the page again/.test(app.stderr()), 60000);
    const second = await up.wait('load-2', 150000).catch((e) => {
      const reports = up.requests.filter((r) => r.path.startsWith('/api/report/')).map((r) => `${r.path} ${r.body}`);
      throw new Error(`${e.message}; the page's reports: ${reports.join(', ')}; the program's log: ${app.stderr().slice(-1500)}`);
    });
    assert.deepEqual(second, { n: 2 });
    assert.deepEqual(await up.wait('note-2', 30000), { text: RELOADED, role: 'alert' });
    assert.match(app.stderr(), /the page's web process ended \(crashed\); loading the page again/);
    const id = await window();
    const note = [0x3a, 0x2d, 0x12];
    const near = (px, c) => px.every((v, i) => Math.abs(v - c[i]) <= 6);
    // Sampled pixels of the note's colour near the top (a note on the page) and across the
    // middle (the note alone, centred on an empty page).
    const count = (img) => {
      let top = 0, middle = 0;
      for (let y = 0; y < img.height; y += 4) {
        for (let xx = 0; xx < img.width; xx += 4) {
          if (!near(img.at(xx, y), note)) continue;
          if (y < 150) top++;
          if (Math.abs(y - img.height / 2) < 20) middle++;
        }
      }
      return { top, middle };
    };
    const reloaded = await waitForPicture(display, id, (img) => {
      const c = count(img);
      return c.top > 100 && c.middle === 0;
    });
    if (shots) await savePng(reloaded.img, path.join(shots, 'crash-reloaded.png'));
    assert.ok(reloaded.ok, 'the page with the note on it is shown');

    // Again within a minute: no reload, the note alone on the program's dark page.
    await until('a new web process', () => webProcesses(app.proc.pid).some((p) => !first.includes(p)));
    killWebProcesses(app);
    await until('the second end in the log', () => /not loaded again/.test(app.stderr()));
    const shown = await waitForPicture(display, id, (img) => {
      const c = count(img);
      return c.top === 0 && c.middle > 100;
    });
    if (shots) await savePng(shown.img, path.join(shots, 'crash-stopped.png'));
    assert.ok(shown.ok, 'the note alone is shown');
    assert.ok(!up.requests.some((r) => r.path === '/api/report/load-3'), 'the page was loaded in a loop');
    assert.equal(app.proc.exitCode, null, 'the program runs on');
  });
});

test("a test that does not expect it fails at once on a lost page process, with the program's line", { timeout: 120000 }, async () => {
  const up = await upstream({ scenario: 'crash.html' });
  const t0 = Date.now();
  await assert.rejects(
    withApp({ server: up.server }, async ({ app }) => {
      await up.wait('load-1', 60000);
      killWebProcesses(app);
      await up.wait('never', 600000);
    }),
    /the page process was lost: zandor-lab: the page's web process ended \(crashed\)/,
  );
  assert.ok(Date.now() - t0 < 60000, `failed after ${Date.now() - t0} ms`);
});
