// Page-to-native calls with arguments that cannot be sent as they are: every call settles,
// with a value or with a clear error text, in the program's real web view.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { withApp } from './x11.mjs';
import { upstream } from './upstream.mjs';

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

test('every page-to-native call settles with a value or a clear error', { timeout: 180000 }, async () => {
  const up = await upstream({ scenario: 'calls.html' });
  await withApp({ server: up.server }, async () => {
    const seen = await up.wait('calls', 120000);
    assert.equal(seen.failed, undefined, seen.failed);
    if (process.env.ZL_E2E_VERBOSE) console.log(JSON.stringify(seen, null, 1));
    for (const [name, want] of CASES) {
      const got = seen[name];
      if (want.error instanceof RegExp) assert.match(String(got && got.error), want.error, `${name}: ${JSON.stringify(got)}`);
      else assert.deepEqual(got, want, name);
    }
    assert.deepEqual(Object.keys(seen).sort(), CASES.map((c) => c[0]).sort(), 'the page ran exactly the listed cases');
  });
});
