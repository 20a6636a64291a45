// The Lab in the program's own web view: it starts, renders the five demo pictures through
// its pipeline and reports no script error.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { withApp, waitForPicture, colourfulness } from './x11.mjs';
import { upstream } from './upstream.mjs';

test('the Lab shows its five demo pictures through the pipeline, without a script error', { timeout: 180000 }, async () => {
  const up = await upstream({ scenario: 'zandor-lab/e2e.html' });
  await withApp({ server: up.server }, async ({ display, window }) => {
    const lab = await up.wait('lab', 90000);
    assert.deepEqual(lab.errors, []);
    assert.deepEqual(lab.ids, ['d0', 'd1', 'd2', 'd3', 'd4']);
    assert.equal(lab.withAfter, 5, 'every demo item has its graded picture');
    assert.equal(lab.tiles, 5);

    const seen = await waitForPicture(display, await window(), (img) => colourfulness(img) > 150, 30000);
    assert.ok(seen.ok, `the window shows pictures (${seen.img && colourfulness(seen.img)} colours)`);
  });
});
