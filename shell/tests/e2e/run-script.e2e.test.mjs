// scripts/run.sh without a graphical session: it says what is missing and stops before the
// set-up, instead of installing and building for minutes and then failing to open its window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';

import { tempDir } from './x11.mjs';

const RUN = fileURLToPath(new URL('../../../scripts/run.sh', import.meta.url));
const LOG = fileURLToPath(new URL('../../../build/setup.log', import.meta.url));

test('run.sh without a display stops before the set-up and says what is missing', () => {
  const runtime = tempDir('runtime-');
  const cases = [
    // [display variables, what the message names]
    [{}, /neither DISPLAY nor WAYLAND_DISPLAY is set/],
    [{ DISPLAY: ':1999' }, /DISPLAY is :1999, but no X server runs there/],
    [{ WAYLAND_DISPLAY: 'wayland-77', XDG_RUNTIME_DIR: runtime }, /WAYLAND_DISPLAY is wayland-77, but there is no such display/],
  ];
  const logBefore = fs.existsSync(LOG) ? fs.statSync(LOG).mtimeMs : null;
  for (const [vars, message] of cases) {
    const env = { ...process.env, ...vars };
    for (const v of ['DISPLAY', 'WAYLAND_DISPLAY']) if (!(v in vars)) delete env[v];
    const r = spawnSync('bash', [RUN], { env, encoding: 'utf8' });
    assert.equal(r.status, 1, JSON.stringify(vars));
    assert.match(r.stderr, message);
    assert.match(r.stderr, /nothing was installed or built/);
    assert.doesNotMatch(r.stdout, /setup:/, 'the set-up did not start');
  }
  assert.equal(fs.existsSync(LOG) ? fs.statSync(LOG).mtimeMs : null, logBefore, 'the set-up log was not touched');
});
