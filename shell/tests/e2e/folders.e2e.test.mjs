// Folders in the program's window: the Lab loads a nested folder through the window's folder
// picker, files are written into a chosen folder (and nowhere else), cancel writes nothing,
// the directory input gets the folder chooser, and a page of another origin has no picker.
// The folder chooser is answered from a file (ZL_E2E_FOLDERS) instead of a dialog; the steps
// run from real clicks, since the picker needs the user's gesture.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';

import { BUILD, startXvfb, freshHome, startApp, stopApp, findWindow, click } from './x11.mjs';

const E2E_PROGRAM = path.join(BUILD, 'shell/tests/e2e/zandor-lab-e2e');

// A solid-colour PNG, made here.
function png(width, height, [r, g, b]) {
  const crc = (buf) => {
    let c = ~0;
    for (const byte of buf) {
      c ^= byte;
      for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
    }
    return ~c >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(width, 0);
  head.writeUInt32BE(height, 4);
  head[8] = 8;
  head[9] = 2;
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [r, g, b]).flat())]);
  const pixels = zlib.deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', head), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

// A folder to load: photos at three depths, hidden entries, a text file and a link loop.
function photoTree(root) {
  const put = (rel, data) => {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.writeFileSync(path.join(root, rel), data);
  };
  put('a.png', png(64, 48, [200, 40, 40]));
  put('sub/b.png', png(48, 64, [40, 200, 40]));
  put('sub/deeper/c.png', png(32, 32, [40, 40, 200]));
  put('.hidden.png', png(8, 8, [0, 0, 0]));
  put('.cache/d.png', png(8, 8, [0, 0, 0]));
  put('notes.txt', 'not a photo');
  fs.symlinkSync('..', path.join(root, 'sub/loop'));
}

// The tests' side of the fetch bridge: names the page, hands out steps, collects results.
function stepServer() {
  const waiters = {};
  const got = {};
  const queue = [];
  const arrive = (key, value) => {
    if (waiters[key]) {
      waiters[key](value);
      delete waiters[key];
    } else got[key] = value;
  };
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const url = new URL(req.url, 'http://x');
      const send = (text, type = 'text/plain') => {
        res.writeHead(200, { 'Content-Type': type });
        res.end(text);
      };
      if (url.pathname === '/api/scenario') return send('zandor-lab/e2e-folders.html');
      if (url.pathname === '/api/folders-step') return send(JSON.stringify(queue.shift() || null), 'application/json');
      if (url.pathname === '/api/folders-armed') return arrive(`armed:${JSON.parse(body).step}`, true), send('ok');
      if (url.pathname === '/api/folders-result') {
        const r = JSON.parse(body);
        return arrive(`result:${r.step}`, r), send('ok');
      }
      if (url.pathname === '/foreign') {
        return send(`<!doctype html><script>fetch('/foreign-result', { method: 'POST', body: JSON.stringify({
          picker: typeof window.showDirectoryPicker, invoke: typeof window.__zlInvoke }) });</script>`, 'text/html');
      }
      if (url.pathname === '/foreign-result') return arrive('foreign', JSON.parse(body)), send('ok');
      res.writeHead(404);
      res.end();
    });
  });
  const wait = (key, ms) =>
    key in got ? Promise.resolve(got[key]) : new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${key} within ${ms} ms`)), ms);
      waiters[key] = (v) => {
        clearTimeout(timer);
        resolve(v);
      };
    });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, queue, wait })));
}

let x;
before(async () => {
  x = await startXvfb();
});
after(() => x && x.stop());

test('load a nested folder, export into a chosen folder, cancel, directory input, other origins', { timeout: 240000 }, async () => {
  const { home, env } = freshHome();
  const photos = path.join(home, 'Fotos');
  const target = path.join(home, 'Ausgabe');
  const tree = path.join(home, 'tree');
  photoTree(photos);
  photoTree(tree);
  fs.mkdirSync(target);
  const answers = path.join(home, 'answers.json');
  const answer = (map) => fs.writeFileSync(answers, JSON.stringify({ ...readAnswers(), answers: map }));
  const readAnswers = () => (fs.existsSync(answers) ? JSON.parse(fs.readFileSync(answers, 'utf8')) : {});
  answer({ 'zandorlab-in': photos, 'zandorlab-export': target, 'directory-input': tree });

  const steps = await stepServer();
  const port = steps.server.address().port;
  const app = startApp(E2E_PROGRAM, x.display, { ...env, ZL_E2E_UPSTREAM: `http://127.0.0.1:${port}`, ZL_E2E_FOLDERS: answers });
  const id = await findWindow(x.display, 'Zandor Lab');
  const step = async (name, arg) => {
    steps.queue.push({ name, arg });
    if (name !== 'noGesture') {
      await steps.wait(`armed:${name}`, 60000);
      await click(x.display, id, 300, 300);
    }
    const r = await steps.wait(`result:${name}`, 90000);
    assert.equal(r.failed, undefined, r.failed);
    assert.deepEqual(r.errors, []);
    return r.result;
  };
  try {
    // Without a click the picker refuses at once, and no chooser opens.
    assert.equal((await step('noGesture')).error, 'SecurityError');
    assert.equal(readAnswers().asked, undefined);

    // Every photo of the nested folder, none of the hidden entries; the link loop ends.
    const loaded = await step('load', { expect: 3 });
    assert.deepEqual({ ...loaded, toasts: undefined }, { names: ['a.png', 'b.png', 'c.png'], demo: false, toasts: undefined }, loaded.toasts.join(' | '));

    // Three files into the chosen folder, streamed and then put under their names.
    const files = [1, 2, 3].map((n) => ({ name: `foto${n}_ZandorLab.jpg`, text: `Bild ${n} `.repeat(n * 1000) }));
    const exported = await step('export', { files });
    assert.equal(exported.ok.name, 'Ausgabe');
    assert.deepEqual(fs.readdirSync(target).sort(), files.map((f) => f.name));
    for (const f of files) assert.equal(fs.readFileSync(path.join(target, f.name), 'utf8'), f.text);
    assert.ok(!fs.existsSync(env.XDG_DOWNLOAD_DIR) || fs.readdirSync(env.XDG_DOWNLOAD_DIR).length === 0, 'nothing went to downloads');
    // Nothing is listed through the handle, no name leaves the folder, no handle is guessed.
    assert.equal(exported.ok.list.error, 'NotAllowedError');
    assert.equal(exported.ok.escape.error, 'TypeError');
    assert.equal(exported.ok.noCreate.error, 'NotAllowedError');
    assert.deepEqual(exported.ok.guessed, { error: 'Error', message: 'unknown folder' });

    // Cancel: the picker rejects with AbortError and nothing is written.
    answer({});
    const cancelled = await step('export', { files: [{ name: 'nie.jpg', text: 'x' }] });
    assert.equal(cancelled.error, 'AbortError');
    assert.deepEqual(fs.readdirSync(target).sort(), files.map((f) => f.name));

    // Each chooser opened at the folder chosen last for its id.
    assert.deepEqual(readAnswers().asked, [
      { id: 'zandorlab-in', start: '' },
      { id: 'zandorlab-export', start: '' },
      { id: 'zandorlab-export', start: target },
    ]);

    // The directory input gets the folder chooser and the folder's files, the link loop
    // notwithstanding.
    answer({ 'directory-input': tree });
    assert.deepEqual(await step('directoryInput'), ['a.png', 'b.png', 'c.png', 'notes.txt']);

    // A page of another origin in the same window has neither the picker nor the call entry.
    steps.queue.push({ name: 'navigate', arg: { url: `http://localhost:${port}/foreign` } });
    assert.deepEqual(await steps.wait('foreign', 30000), { picker: 'undefined', invoke: 'undefined' });
  } finally {
    await stopApp(x.display, app);
    steps.server.close();
  }
});
