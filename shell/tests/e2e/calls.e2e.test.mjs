// Page-to-native calls with arguments that cannot be sent as they are: every call settles,
// with a value or with a clear error text, in the program's real web view.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { startXvfb, freshHome, stopApp } from './x11.mjs';
import { startOnPage } from './upstream.mjs';

const TOO_DEEP = 'invalid arguments: nested more than 256 levels deep';
// Case (as named in site/calls.html) → how the call must end.
const CASES = [
  ['a function as the arguments', { error: 'invalid arguments: a function cannot be passed to native code' }],
  ['a function in the payload', { error: 'invalid arguments: a function cannot be passed to native code' }],
  ['a method of a payload object', { error: 'invalid arguments: a function cannot be passed to native code' }],
  ['a Symbol in the payload', { error: 'invalid arguments: a Symbol cannot be passed to native code' }],
  ['a Symbol in an array', { error: 'invalid arguments: a Symbol cannot be passed to native code' }],
  ['a BigInt in the payload', { error: 'invalid arguments: a BigInt cannot be passed to native code' }],
  ['a payload that contains itself', { error: /^invalid arguments: .*cyclic/ }],
  ['arrays nested 100,000 deep', { error: TOO_DEEP }],
  ['objects nested 100,000 deep', { error: TOO_DEEP }],
  ['an event nested 10,000 deep', { error: TOO_DEEP }],
  ['an event one level too deep', { error: TOO_DEEP }],
  ['an event as deep as allowed', { ok: null, delivered: true }],
  ['plain values', { ok: null, delivered: true }],
];

let x;
before(async () => {
  x = await startXvfb();
});
after(() => x && x.stop());

test('every page-to-native call settles with a value or a clear error', { timeout: 180000 }, async () => {
  const { env } = freshHome();
  const { up, app } = await startOnPage(x.display, env, 'calls.html');
  try {
    const seen = await up.wait('calls', 120000);
    assert.equal(seen.failed, undefined, seen.failed);
    if (process.env.ZL_E2E_VERBOSE) console.log(JSON.stringify(seen, null, 1));
    for (const [name, want] of CASES) {
      const got = seen[name];
      if (want.error instanceof RegExp) assert.match(String(got && got.error), want.error, `${name}: ${JSON.stringify(got)}`);
      else assert.deepEqual(got, want, name);
    }
    assert.deepEqual(Object.keys(seen).sort(), CASES.map((c) => c[0]).sort(), 'the page ran exactly the listed cases');
  } finally {
    await stopApp(x.display, app);
    up.server.close();
  }
});
