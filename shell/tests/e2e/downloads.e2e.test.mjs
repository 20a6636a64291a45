// Downloads with names longer than the file system allows are saved under a shortened name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { withApp, sleep } from './x11.mjs';
import { upstream } from './upstream.mjs';

test('a download name too long for the file system is shortened before its extension', { timeout: 180000 }, async () => {
  const up = await upstream({ scenario: 'downloads.html' });
  await withApp({ server: up.server }, async ({ home }) => {
    await up.wait('downloads', 60000);
    const dl = path.join(home, 'Downloads');
    const want = ['ä'.repeat(125) + '.txt', 'b'.repeat(251) + '.txt'];  // 254 and 255 bytes
    let got = [];
    for (let i = 0; i < 50 && got.length < want.length; i++) {
      await sleep(200);
      got = fs.existsSync(dl) ? fs.readdirSync(dl).filter((n) => !n.endsWith('.wkdownload')) : [];
    }
    assert.deepEqual(got.sort(), want.sort());
    assert.deepEqual(want.map((n) => fs.readFileSync(path.join(dl, n), 'utf8')).sort(), ['file 0\n', 'file 1\n']);
  });
});
