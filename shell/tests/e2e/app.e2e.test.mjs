// The real program in a real X server: window, pages from the embedded store, storage, exit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

import { PROGRAM, E2E_PROGRAM, withApp, freshHome, closeWindow, waitForPicture } from './x11.mjs';

const near = (p, q, tol = 8) => p.every((v, i) => Math.abs(v - q[i]) <= tol);

test('the program shows the Lab page from its store in a window titled "Zandor Lab" and exits with 0', { timeout: 180000 }, async () => {
  await withApp({ program: PROGRAM, args: ['--some-option', 'file.jpg'] }, async ({ display, app, window }) => {
    const id = await window();
    assert.ok(id, 'window "Zandor Lab" appears');
    // ps, top and pgrep find the program under its own name.
    assert.equal(fs.readFileSync(`/proc/${app.proc.pid}/comm`, 'utf8').trim(), 'zandor-lab');
    assert.ok(execFileSync('pgrep', ['-x', 'zandor-lab'], { encoding: 'utf8' }).split('\n').includes(String(app.proc.pid)), 'pgrep finds it');
    // A blank web view shows only the window colour #1C1C1E; the Lab page draws more than that.
    const seen = await waitForPicture(display, id, (img) => {
      let other = 0;
      for (let y = 0; y < img.height; y += 4)
        for (let xx = 0; xx < img.width; xx += 4) if (!near(img.at(xx, y), [28, 28, 30], 3)) other++;
      return other > 200;
    });
    assert.ok(seen.ok, 'the Lab page painted something besides the background');
    assert.ok(seen.img.width >= 960 && seen.img.height >= 600, `window is at least 960×600, got ${seen.img.width}×${seen.img.height}`);
    await closeWindow(display, id);
    const end = await app.exited;
    assert.equal(end.signal, null, end.stderr);
    assert.equal(end.code, 0, end.stderr);
  });
});

test('web storage of the app origin survives a restart', { timeout: 180000 }, async () => {
  const home = freshHome();
  const red = [255, 0, 0];
  const green = [0, 255, 0];
  for (const [round, colour] of [[1, red], [2, green]]) {
    await withApp({ program: E2E_PROGRAM, home }, async ({ display, app, window }) => {
      const id = await window();
      const seen = await waitForPicture(display, id, (img) => near(img.at(100, 100), colour));
      assert.ok(seen.ok, `start ${round} shows ${colour}, got ${seen.img && seen.img.at(100, 100)}`);
      await closeWindow(display, id);
      const end = await app.exited;
      assert.equal(end.code, 0, end.stderr);
    });
  }
});
