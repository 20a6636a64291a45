// Loading photos in the program's own web view and origin: the decodes run on worker threads
// there (not on the page), and the dropped photos come back as items with their previews.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { withApp } from './x11.mjs';
import { upstream } from './upstream.mjs';

test('dropped photos decode on worker threads and get their previews, without a script error', { timeout: 180000 }, async () => {
  const up = await upstream({ scenario: 'zandor-lab/e2e-load.html' });
  await withApp({ server: up.server }, async () => {
    const r = await up.wait('load', 120000);
    assert.deepEqual(r.errors, []);
    assert.deepEqual(r.ids, ['f0', 'f1', 'f2']);
    assert.deepEqual(r.names, ['IMG_0.jpg', 'IMG_1.jpg', 'IMG_2.jpg']);
    assert.equal(r.withAfter, 3);
    assert.ok(r.workers >= 1 && r.workers <= 4, `${r.workers} decoding workers`);
    assert.equal(r.decoded, 3, 'every photo was decoded by a worker');
  });
});
