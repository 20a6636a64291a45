// The tests' X window helper keeps searching while other windows come and go.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { startXvfb, findWindow, churnWindows } from './x11.mjs';

let x;
before(async () => {
  x = await startXvfb();
});
after(() => x && x.stop());

test('a window search survives windows that vanish under it', { timeout: 60000 }, async () => {
  const churn = churnWindows(x.display, 4);
  const started = Date.now();
  const search = await findWindow(x.display, 'never there', 3000).then(
    (id) => ({ id }),
    (e) => ({ code: e.code, stderr: e.stderr }),
  );
  const took = Date.now() - started;
  await churn;
  // Not found (exit code 1) after the whole time, with no X error on the way.
  assert.deepEqual(search, { code: 1, stderr: '' });
  assert.ok(took >= 2900, `searched for ${took} ms`);
});
