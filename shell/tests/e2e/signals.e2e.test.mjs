// SIGTERM and SIGINT end the program like closing its window: exit code 0, and a setting the
// page changed just before is there at the next start.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { withApp, freshHome } from './x11.mjs';
import { upstream } from './upstream.mjs';

// One start of the program on the storage page in `home`: `then` gets what the page found and
// wrote, and the app.
async function onStoragePage(home, then) {
  const up = await upstream({ scenario: 'storage.html' });
  return withApp({ server: up.server, home }, async ({ app }) => then(await up.wait('storage', 60000), app));
}

for (const signal of ['SIGTERM', 'SIGINT']) {
  test(`${signal} ends the program with 0 and keeps the setting changed just before`, { timeout: 180000 }, async () => {
    const home = freshHome();
    const wrote = await onStoragePage(home, async (seen, app) => {
      assert.equal(seen.found, null);
      app.proc.kill(signal);
      const end = await app.exited;
      assert.deepEqual([end.code, end.signal], [0, null], end.stderr);
      return seen.wrote;
    });
    await onStoragePage(home, async (seen) => assert.equal(seen.found, wrote));
  });
}
