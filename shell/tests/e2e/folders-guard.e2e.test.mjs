// The folder picker under attack in the program's window: whatever a page sends to the old
// write address, the program stays up and nothing lands in the user's folder; frames of other
// origins given a live writer write nothing and cannot open the folder chooser; no hidden
// temporary file stays behind when the page reloads or navigates or the window closes; and a
// loaded folder stays inside itself, with a message when it is too large.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { withApp, freshHome, click, sleep, describeScreen } from './x11.mjs';
import { png, stepServer } from './folders-steps.mjs';
// Steps that run from a real click (the chooser needs the user's gesture).
const CLICKED = ['rawWriter', 'partial', 'load', 'loadRefused', 'chooserFrame'];

// One run of the program on storage `fresh` (a freshHome()), with the folder chooser answered
// from a file and the steps of the probe page; `body` gets the run's helpers. The run fails
// unless the program ends with 0 when its window is closed afterwards.
async function withSteps(fresh, answers, map, body) {
  fs.writeFileSync(answers, JSON.stringify({ answers: map }));
  const steps = await stepServer();
  const port = steps.server.address().port;
  return withApp({ server: steps.server, home: fresh, env: { ZL_E2E_FOLDERS: answers } }, async ({ display, app, window }) => {
    const id = await window();
    // Any wait fails at once, saying how, when the program has ended.
    const alive = (p) => Promise.race([p, app.exited.then((e) => {
      throw new Error(`the program ended (${e.signal || `exit ${e.code}`}): ${e.stderr.slice(-1500)}`);
    })]);
    const wait = (key, ms = 90000) => alive(steps.wait(key, ms));
    // A click can be lost on its way (under load): the chooser frame says when its click
    // arrived, and until then the click is given again. It takes only its first click, so a
    // click given again after a late word changes nothing. Clicked in the Lab's title bar,
    // where nothing reacts should a late click come after the frame is gone.
    const clickUntilHeard = async (name) => {
      for (let tries = 1; ; tries++) {
        await click(display, id, 600, 26);
        const heard = await alive(steps.wait(`clicked:${name}`, 10000).catch(() => false));
        if (heard) return { tries, ...heard };
        if (tries === 12) throw new Error(`the click never reached the frame of step ${name}`);
      }
    };
    const step = async (name, arg) => {
      steps.queue.push({ name, arg });
      let heard = null;
      if (name === 'chooserFrame') {
        await wait(`armed:${name}`);
        heard = await clickUntilHeard(name);
      } else if (CLICKED.includes(name)) {
        await wait(`armed:${name}`);
        await click(display, id, 300, 300);
      }
      // A step that never answers says what its frame heard and what the screen shows.
      const r = await wait(`result:${name}`, 150000).catch(async (e) => {
        if (heard) e.message += `\n${JSON.stringify(arg)}: the frame heard ${JSON.stringify(heard)}\n${await describeScreen(display, name)}`;
        throw e;
      });
      assert.equal(r.failed, undefined, r.failed);
      return r.result;
    };
    const navigate = (url) => steps.queue.push({ name: 'navigate', arg: { url } });
    return body({ app, steps, port, step, wait, navigate });
  });
}

const temporaries = (folder) => fs.readdirSync(folder).filter((n) => /^\.zl-.*\.part$/.test(n));

// Waits until `folder` is empty, for at most 30 s, then checks it. The window removes an open
// writer's temporary file when it handles the page's end, and the next page can report in
// before that.
async function emptied(folder, what) {
  const end = Date.now() + 30000;
  while (fs.readdirSync(folder).length > 0 && Date.now() < end) await sleep(50);
  assert.deepEqual(fs.readdirSync(folder), [], what);
}

test('the old write address, foreign frames and a foreign page write nothing, whatever they send', { timeout: 240000 }, async () => {
  const fresh = freshHome();
  const target = path.join(fresh.home, 'Ausgabe');
  fs.mkdirSync(target);
  // withApp fails the run unless the program, kept up throughout, ends with 0 afterwards.
  await withSteps(fresh, path.join(fresh.home, 'answers.json'), { 'zandorlab-export': target }, async (p) => {
    const live = await p.step('rawWriter');
    assert.match(live.writer, /^[0-9a-f]{32}$/);

    // The application's own page: each kind of body settles, and the program stays up.
    const own = await p.step('endpoint');
    assert.deepEqual(Object.keys(own), ['ArrayBuffer', 'Blob', 'typed Blob', 'FormData', 'text', 'stream', 'wrong id']);

    // Frames of other origins with the live writer: no-cors and CORS fetches and a form.
    const frames = await p.step('frames');
    for (const origin of ['localhost', 'data']) {
      assert.deepEqual(Object.keys(frames[origin]), ['no-cors ArrayBuffer', 'no-cors Blob', 'CORS ArrayBuffer', 'form'], origin);
    }

    // Bytes of a wrong kind are refused with their reason, by the call entry and, for a call
    // that skips it, by the window's side; the writer lives on and the program stays up.
    const refusedKind = 'invalid arguments: the bytes must be a Uint8Array';
    const kinds = ['text', 'number', 'object', 'nested Uint8Array', 'ArrayBuffer', 'Float32Array'];
    assert.deepEqual(await p.step('wrongBytes'), {
      entry: { ...Object.fromEntries(kinds.map((k) => [k, refusedKind])),
        'in the arguments': "write takes the file's bytes as a Uint8Array beside its arguments" },
      bridge: { ...Object.fromEntries(kinds.map((k) => [k, `e${refusedKind}`])), 'Uint8Array without the key': 'einvalid invoke key' },
    });
    assert.equal(p.app.proc.exitCode, null, 'the program is still running');

    // The page's own write through the window's call entry lands, alone.
    assert.equal(await p.step('ownWrite'), 'written');
    assert.deepEqual(fs.readdirSync(target), ['ziel.txt']);
    assert.equal(fs.readFileSync(path.join(target, 'ziel.txt'), 'utf8'), 'eigen-api');

    // A page of another origin in the window itself, with the old writer.
    p.navigate(`http://localhost:${p.port}/attack-top#${live.writer}`);
    assert.deepEqual(Object.keys(await p.wait('foreign')), ['Blob', 'ArrayBuffer']);
    assert.equal(p.app.proc.exitCode, null, 'the program is still running');
    assert.deepEqual(fs.readdirSync(target), ['ziel.txt']);
    assert.equal(fs.readFileSync(path.join(target, 'ziel.txt'), 'utf8'), 'eigen-api');
  });
});

test('a frame of another origin cannot open the folder chooser with a copied mark', { timeout: 240000 }, async () => {
  const fresh = freshHome();
  const photos = path.join(fresh.home, 'Fotos');
  fs.mkdirSync(photos);
  for (const n of ['a', 'b']) fs.writeFileSync(path.join(photos, `${n}.png`), png(40, 30, [200, 90, 90]));
  const answers = path.join(fresh.home, 'answers.json');
  const nonce = 'ab'.repeat(16);
  const hexId = Buffer.from('zandorlab-in').toString('hex');
  // A plain file input would get no files either: only the folder chooser could give them.
  await withSteps(fresh, answers, { 'zandorlab-in': photos, 'directory-input': photos, 'file-input': [] }, async (p) => {
    for (const mark of [
      `application/x-zl-folder.read.${nonce}.${hexId}`,
      `application/x-zl-directory-input.${nonce}`,
      'application/x-zl-directory-input',
    ]) {
      assert.deepEqual(await p.step('chooserFrame', { mark }), { cancelled: true }, mark);
    }
    assert.equal(JSON.parse(fs.readFileSync(answers, 'utf8')).asked, undefined, 'the folder chooser was never asked');
    // The application's own picker still opens it.
    assert.deepEqual((await p.step('load', { expect: 2 })).names, ['a.png', 'b.png']);
  });
});

test('no temporary file stays when the page reloads or navigates away or the window closes', { timeout: 240000 }, async () => {
  const fresh = freshHome();
  const target = path.join(fresh.home, 'Ausgabe');
  fs.mkdirSync(target);
  const answers = path.join(fresh.home, 'answers.json');
  await withSteps(fresh, answers, { 'zandorlab-export': target }, async (p) => {
    await p.wait('loaded:1');
    assert.equal(await p.step('partial'), 'open');
    assert.equal(temporaries(target).length, 1);
    p.steps.queue.push({ name: 'reload' });
    await p.wait('loaded:2');
    await emptied(target, 'after the reload');

    assert.equal(await p.step('partial'), 'open');
    assert.equal(temporaries(target).length, 1);
    p.navigate(`http://localhost:${p.port}/foreign`);
    await p.wait('foreign');
    await emptied(target, 'after navigating away');
  });

  // Closing the window with a writer open: withApp has seen the program end with 0 by now.
  await withSteps(fresh, answers, { 'zandorlab-export': target }, async (p) => {
    assert.equal(await p.step('partial'), 'open');
    assert.equal(temporaries(target).length, 1);
  });
  assert.deepEqual(fs.readdirSync(target), [], 'after the window closed');
});

test('a loaded folder stays inside itself, and one too large is refused with a message', { timeout: 300000 }, async () => {
  const fresh = freshHome();
  const photos = path.join(fresh.home, 'Fotos');
  const many = path.join(fresh.home, 'Viele');
  fs.mkdirSync(photos);
  fs.mkdirSync(many);
  for (const n of ['a', 'b']) fs.writeFileSync(path.join(photos, `${n}.png`), png(40, 30, [90, 200, 90]));
  fs.symlinkSync('/proc', path.join(photos, 'proc'));
  fs.symlinkSync('/', path.join(photos, 'alles'));
  execFileSync('mkfifo', [path.join(photos, 'pipe.png')]);
  for (let i = 0; i <= 20000; i++) fs.writeFileSync(path.join(many, `f${i}.txt`), '');
  const answers = path.join(fresh.home, 'answers.json');
  try {
    await withSteps(fresh, answers, { 'zandorlab-in': photos }, async (p) => {
      const loaded = await p.step('load', { expect: 2 });
      assert.deepEqual(loaded.names, ['a.png', 'b.png']);
      fs.writeFileSync(answers, JSON.stringify({ answers: { 'zandorlab-in': many } }));
      assert.equal(await p.step('loadRefused'), 'Der Ordner enthält mehr als 20.000 Dateien. Bitte einen kleineren Ordner wählen.');
    });
  } finally {
    fs.rmSync(many, { recursive: true, force: true });
  }
});
