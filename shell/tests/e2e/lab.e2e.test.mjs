// The Lab in the program's own web view: it starts, renders the five demo pictures through
// its pipeline and reports no script error.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { startXvfb, stopApp, findWindow, waitForPicture, colourfulness } from './x11.mjs';
import { startLab } from './upstream.mjs';

let x;
before(async () => {
  x = await startXvfb();
});
after(() => x && x.stop());

test('the Lab shows its five demo pictures through the pipeline, without a script error', { timeout: 180000 }, async () => {
  const { app, up } = await startLab(x.display);
  try {
    const lab = await up.wait('lab', 90000);
    assert.deepEqual(lab.errors, []);
    assert.deepEqual(lab.ids, ['d0', 'd1', 'd2', 'd3', 'd4']);
    assert.equal(lab.withAfter, 5, 'every demo item has its graded picture');
    assert.equal(lab.tiles, 5);

    const id = await findWindow(x.display, 'Zandor Lab');
    const seen = await waitForPicture(x.display, id, (img) => colourfulness(img) > 150, 30000);
    assert.ok(seen.ok, `the window shows pictures (${seen.img && colourfulness(seen.img)} colours)`);
  } finally {
    await stopApp(x.display, app);
    up.server.close();
  }
});
