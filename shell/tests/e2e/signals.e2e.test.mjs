// SIGTERM and SIGINT end the program like closing its window: exit code 0, and a setting the
// page changed just before is there at the next start.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { startXvfb, freshHome, stopApp } from './x11.mjs';
import { startOnPage } from './upstream.mjs';

let x;
before(async () => {
  x = await startXvfb();
});
after(() => x && x.stop());

// One start of the program on the storage page: what the page found and wrote, and the app.
async function start(env) {
  const { up, app } = await startOnPage(x.display, env, 'storage.html');
  try {
    return { app, seen: await up.wait('storage', 60000) };
  } catch (e) {
    app.proc.kill('SIGKILL');
    throw e;
  } finally {
    up.server.close();
  }
}

for (const signal of ['SIGTERM', 'SIGINT']) {
  test(`${signal} ends the program with 0 and keeps the setting changed just before`, { timeout: 180000 }, async () => {
    const { env } = freshHome();
    const first = await start(env);
    assert.equal(first.seen.found, null);
    first.app.proc.kill(signal);
    const end = await first.app.exited;
    assert.deepEqual([end.code, end.signal], [0, null], end.stderr);

    const second = await start(env);
    try {
      assert.equal(second.seen.found, first.seen.wrote);
    } finally {
      await stopApp(x.display, second.app);
    }
  });
}
