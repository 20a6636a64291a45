// The desktop integration script, the page-to-native entry and lh_fetch in the program's
// real web view. A loopback server of the test's own stands in for the members' service and
// a fake default browser records what the system would open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { withApp, freshHome, sleep } from './x11.mjs';
import { upstream, fakeBrowser } from './upstream.mjs';

// Text replacements: what a page shows → what the integration script makes of it.
const FIXES = [
  ['Version 1.0', 'Version 1.0.0'],
  ['Version 1.0.1', 'Version 1.0.0'],
  ['Version 1.0.5', 'Version 1.0.5'],
  ['Version 2.1 · Web', 'Version 2.1 · Linux'],
  ['Webversion: Alles im Blick', 'Alles im Blick'],
  ['Fertig. Die Mac-App kommt bald.', 'Fertig.'],
  ['Läuft in deinem Browser', 'Läuft auf diesem PC'],
  ['Speichern im Browser', 'Speichern in der App'],
  ['Im Browser: Video als MP4.', 'Im Browser: Video als MP4.'],
  ['Fehler (Internet oder Browser blockiert die Anfrage)', 'Fehler (bitte Internet prüfen)'],
  ['Neu laden und Chrome oder Safari nutzen', 'Neu laden'],
  ['Orvelle · Windows · macOS', 'Orvelle · Linux'],
  ['Orvelle · macOS · Windows', 'Orvelle · Linux'],
  ['  macOS · 2.3.4 ', '  Linux · 1.0.0 '],
  ['Zur Browser-Version', 'Zur Linux-Version'],
  ['Lade die Mac-App!', ''],
];

test('integration script, page-to-native calls and lh_fetch in the real web view', { timeout: 180000 }, async () => {
  const fresh = freshHome();
  const { home, env } = fresh;
  const opened = fakeBrowser(home, env);
  const up = await upstream({ scenario: 'integration.html', fixCases: FIXES.map((f) => f[0]) });
  await withApp({ server: up.server, home: fresh }, async () => {
    const page = await up.wait('page', 60000);
    assert.equal(page.failed, undefined, page.failed);
    if (process.env.ZL_E2E_VERBOSE) console.log(JSON.stringify(page, null, 1));

    // Injected once; restyling added exactly one style element.
    assert.equal(page.guard, 1);
    assert.equal(page.styleElements, 1);

    // Outside links are cancelled and handed on; everything else is left alone.
    assert.deepEqual(page.cancelled, { outside: true, download: false, localhost: false, sublocal: false, own: false, mail: false });
    assert.equal(page.openOutside, null);

    // Page-to-native calls: answers, refusals, and a refused call changes nothing.
    assert.deepEqual(page.version, { ok: '1.0.0' });
    assert.deepEqual(page.title, { ok: 'Zandor Lab' });
    assert.deepEqual(page.close, { error: 'Command plugin:window|close not allowed by ACL' });
    assert.deepEqual(page.setTitle, { error: 'Command plugin:window|set_title not allowed by ACL' });
    assert.deepEqual(page.titleAfter, { ok: 'Zandor Lab' });
    assert.deepEqual(page.wrongKey, { error: 'invalid invoke key' });

    // The native channel is out of reach of page scripts; frames of other origins inside an
    // application page reach neither it nor the page's entry.
    assert.equal(page.pageChannel, 'undefined');
    const shut = { channel: 'undefined', parentEntry: 'SecurityError', call: 'no channel' };
    assert.deepEqual(page.frames, { localhost: shut, data: shut });

    // The fetch bridge, end to end.
    assert.deepEqual(page.get, { status: 200, body: { method: 'GET', path: '/api/echo?y=1', body: '', type: null } });
    assert.deepEqual(page.post, { status: 200, body: { method: 'POST', path: '/api/echo', body: '{"a":1}', type: 'application/json' } });
    assert.deepEqual(page.missing, { status: 404, text: '', header: 'here' });
    assert.deepEqual(page.empty, { status: 204, nullBody: true });
    assert.deepEqual(page.formData, { error: 'TypeError' });
    // A header the browser would refuse rejects the request; nothing goes out without it.
    assert.deepEqual(page.badHeader, { error: 'TypeError' });
    assert.ok(!up.requests.some((r) => r.path.includes('bad-header')), 'a request with a refused header was sent');
    assert.equal(page.latinHeader.name, 'TypeError');
    assert.match(page.latinHeader.message, /header 'x-h' cannot be sent/);
    assert.ok(!up.requests.some((r) => r.path.includes('latin-header')), 'a request with a refused header was sent');
    // Form parameters go as text, with the content type the browser's fetch gives them.
    assert.deepEqual(page.form, { status: 200, body: { method: 'POST', path: '/api/echo?form', body: 'a=b+c&d=%C3%BC',
      type: 'application/x-www-form-urlencoded;charset=UTF-8' } });
    assert.deepEqual(page.request, { status: 200, body: { method: 'PUT', path: '/api/echo?request', body: 'vom Request', type: 'text/plain;charset=UTF-8' } });
    assert.equal(up.requests.find((r) => r.path === '/api/echo?request').headers['x-key'], 'abc');
    assert.equal(page.abortBefore, 'AbortError');
    assert.ok(!up.requests.some((r) => r.path.includes('pre-aborted')), 'an aborted request was sent');
    assert.equal(page.abortAfter, 'AbortError');
    // 10,000 fetches aborted at once: those not answered before the abort reject, only the six
    // under way at the abort reached the service besides the answered ones, and the bridge
    // serves the next fetch.
    assert.equal(page.burst.done + page.burst.aborted, 10000);
    assert.equal(page.afterBurst, 200);
    const burst = up.requests.filter((r) => r.path.includes('burst-')).length;
    assert.ok(burst <= page.burst.done + 6, `${burst} requests reached the service, ${page.burst.done} were answered before the abort`);
    assert.equal(page.notBridged.status, 200);
    assert.ok(!up.requests.some((r) => r.path === '/api'), 'a path without the trailing slash is not bridged');

    assert.deepEqual(page.fixes, FIXES.map((f) => f[1]));
    assert.deepEqual(page.flip, { mark: '/assets/logo-mark-white.png', wordMoved: true });
    assert.deepEqual(page.media, { ok: { firstPaused: true, secondPaused: false } });

    const canvas = await up.wait('canvas', 30000);
    assert.deepEqual(canvas, { styleElements: 0, text: 'Läuft in deinem Browser', linkCancelled: true });

    // A page that is not the application's own has no entry and gets nothing answered.
    const foreign = await up.wait('foreign', 30000);
    assert.equal(foreign.guard, 1);
    assert.equal(foreign.entry, 'undefined');
    assert.notEqual(foreign.call, 'answered');

    // The system browser got each outside address once, with its exact text (it is started
    // as a process of its own, so the last one may still be on its way).
    for (const end = Date.now() + 10000; opened().length < 3 && Date.now() < end; ) await sleep(100);
    assert.deepEqual(opened().sort(), [
      'https://example.com/canvas-link',
      'https://example.com/outside?q=1&r=2#f',
      'https://example.com/window?w=1',
    ]);

    // Downloads land in the download folder and never overwrite.
    const dl = path.join(home, 'Downloads');
    assert.deepEqual(fs.readdirSync(dl).sort(), ['e2e-download (2).txt', 'e2e-download.txt']);
  });
});
