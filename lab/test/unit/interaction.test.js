'use strict';
// Settings changes of the controls, look stepping, swipes and the debounced requests, with a
// recording engine and a clock of our own.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadModules, SRC } = require('../load.js');

const DEPS = JSON.parse(fs.readFileSync(path.join(SRC, '..', 'modules.json'), 'utf8'))
  .interface.filter((f) => /^(colour|catalogue)\//.test(f) || /^ui\/(settings|protocol|views\/blocks)/.test(f));
const FILES = [...DEPS, 'ui/interaction/change.js', 'ui/interaction/requests.js'];
const EVAL = '((s) => eval(s))';

// Timers that run only when the test moves the clock.
function clock() {
  let now = 0;
  let next = 1;
  const timers = new Map();
  return {
    setTimeout(fn, ms = 0) {
      timers.set(next, { at: now + ms, fn });
      return next++;
    },
    clearTimeout(id) {
      timers.delete(id);
    },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let due = null;
        for (const [id, t] of timers) if (t.at <= end && (!due || t.at < timers.get(due).at)) due = id;
        if (due === null) break;
        const t = timers.get(due);
        timers.delete(due);
        now = t.at;
        t.fn();
      }
      now = end;
    },
  };
}

function ui(stored) {
  const store = new Map(stored ? [['zandorlab.v1', JSON.stringify(stored)]] : []);
  const sent = [];
  const clk = clock();
  const buttons = [];
  const run = loadModules(FILES, [EVAL], {
    localStorage: { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, v) },
    WEB: { fixEx() {}, handle: (cmd, data) => sent.push([cmd, data]) },
    setTimeout: clk.setTimeout,
    clearTimeout: clk.clearTimeout,
    document: { getElementById: () => ({ querySelectorAll: () => buttons }) },
    render: () => sent.push(['(render)']),
  })[EVAL];
  return { run, sent, clk, buttons, stored: () => JSON.parse(store.get('zandorlab.v1') || 'null') };
}

const ITEMS2 = JSON.stringify([{ id: 'd0', name: 'a', before: 'x', after: null }, { id: 'd1', name: 'b', before: 'y', after: null }]);

test('slider keys map to their paths; setPath writes nested values', () => {
  const { run } = ui();
  const cases = [['grain', 'fx.grain'], ['denoise', 'fx.denoise'], ['glow', 'fx.glow'], ['ex.quality', 'ex.quality'],
    ['temp', 'man.temp'], ['h_red', 'man.h_red'], ['gBal', 'man.gBal']];
  for (const [k, p] of cases) assert.equal(run(`SL_PATH(${JSON.stringify(k)})`), p);
  run('setPath("man.h_red", 12); setPath("cam.camera", "leicam6"); setPath("ex.abits", 16)');
  assert.deepEqual(run('[S.man.h_red, S.cam.camera, S.ex.abits]'), [12, 'leicam6', 16]);
  run('delete S.cam; setPath("cam.lens", "tele")');
  assert.deepEqual(run('S.cam'), { lens: 'tele' });
  run('setPath("__proto__.polluted", 1)');
  assert.equal({}.polluted, undefined);
  assert.equal(run('sliderValue("iso", 5)'), 3200);
  assert.equal(run('sliderValue("exposure", -0.5)'), -0.5);
  assert.deepEqual(run('[choiceValue("ex.abits", "24"), choiceValue("ex.arate", "44100"), choiceValue("ex.pbits", "8"), choiceValue("cam.format", "66"), choiceValue("ex.res", "1080")]'),
    [24, 44100, 8, '66', '1080']);
});

test('choices', async (t) => {
  await t.test('the material: a change empties the items and clears the engine; the same one changes nothing', () => {
    const { run, sent } = ui();
    run(`ITEMS = ${ITEMS2}; SEL = "d0"`);
    assert.equal(run('applyChoice("material", "photo")'), false);
    assert.equal(run('ITEMS.length'), 2);
    assert.deepEqual(sent, []);
    assert.equal(run('applyChoice("material", "video")'), true);
    assert.deepEqual(run('[S.material, ITEMS.length, SEL]'), ['video', 0, null]);
    assert.deepEqual(sent.map((c) => c[0]), ['clear']);
  });

  await t.test('cameras set format, lens and film; "Ohne Kamera" keeps them', () => {
    const { run } = ui({ look: { group: 'club', id: 'none' } });
    run('applyChoice("cam.camera", "hasselblad")');
    assert.deepEqual(run('[S.cam, S.look]'), [{ camera: 'hasselblad', format: '66', lens: 'normal' }, { group: 'analog', id: 'portra400' }]);
    run('applyChoice("cam.camera", "none")');
    assert.deepEqual(run('[S.cam, S.look]'), [{ camera: 'none', format: '66', lens: 'normal' }, { group: 'analog', id: 'portra400' }]);
  });

  await t.test('the look group picks Portra 400 for Analog, else the first look of the group', () => {
    const { run } = ui();
    for (const g of ['club', 'firma', 'hochzeit']) {
      run(`applyChoice("lookgroup", "${g}")`);
      assert.deepEqual(run('S.look'), { group: g, id: run(`lookList("${g}")[0].id`) });
    }
    run('applyChoice("lookgroup", "analog")');
    assert.deepEqual(run('S.look'), { group: 'analog', id: 'portra400' });
  });

  await t.test('the container is fixed while a ProRes codec is chosen; other paths are set as given', () => {
    const { run } = ui();
    run('S.ex.vcodec = "prores422"; S.ex.container = "mov"');
    assert.equal(run('applyChoice("ex.container", "mp4")'), false);
    assert.equal(run('S.ex.container'), 'mov');
    run('S.ex.vcodec = "h264"');
    assert.equal(run('applyChoice("ex.container", "mp4")'), true);
    run('applyChoice("cam.format", "66"); applyChoice("ex.res", "1080"); applyChoice("mode", "manual")');
    assert.deepEqual(run('[S.ex.container, S.cam.format, S.ex.res, S.mode]'), ['mp4', '66', '1080', 'manual']);
  });
});

test('look stepping wraps through "none"; an unknown id steps as "none"', () => {
  const { run } = ui({ mode: 'manual', look: { group: 'club', id: 'none' } });
  const ids = run('lookList("club").map((e) => e.id)');
  const last = ids[ids.length - 1];
  const cases = [['none', 1, ids[0]], ['none', -1, last], [last, 1, 'none'], [ids[0], -1, 'none'], ['unknown', 1, ids[0]], ['unknown', -1, last]];
  for (const [from, d, want] of cases) {
    run(`S.look.id = ${JSON.stringify(from)}`);
    assert.equal(run(`nextLookId(${d})`), want, `${from} ${d}`);
  }
});

test('resets: the manual form keeps the group and clears the camera; the colour reset keeps the rest', () => {
  const { run } = ui({ mode: 'manual', material: 'video', auto: { exp: false }, overlay: { on: true, name: 'o.png' },
    look: { group: 'hochzeit', id: 'x' }, cam: { camera: 'holga', format: '66', lens: 'plastic' }, fx: { grain: 1, denoise: 2, glow: 3, glowOn: false },
    man: { exposure: 1, fade: 30, gsH: 10, gBal: 5, h_red: 9, l_blue: -4, temp: 3000 } });
  run('S.ex.quality = 50; resetColours()');
  assert.deepEqual(run('[S.man.fade, S.man.gsH, S.man.gBal, S.man.h_red, S.man.l_blue, S.man.exposure, S.man.temp]'), [0, 200, 0, 0, 0, 1, 3000]);
  run('resetManual()');
  assert.deepEqual(run('S.man'), run('DEF_MAN'));
  assert.deepEqual(run('[S.look, S.cam, S.fx]'), [{ group: 'hochzeit', id: 'none' }, { format: 'none', lens: 'none' }, { grain: 30, denoise: 40, glow: 15, glowOn: true }]);
  assert.deepEqual(run('[S.material, S.mode, S.auto.exp, S.overlay.name, S.ex.quality]'), ['video', 'manual', false, 'o.png', 50]);
});

test('swipes: a slow swipe adds up past 60; events within 450 ms after a step are not counted', () => {
  const { run } = ui();
  const steps = [[30, 1000, 0], [25, 1010, 0], [10, 1020, 1], [200, 1300, 0], [-50, 1480, 0], [-20, 1490, -1], [-70, 1600, 0]];
  for (const [dx, now, want] of steps) assert.equal(run(`swipeStep(${dx}, ${now})`), want, `${dx} at ${now}`);
  assert.equal(run('swAcc'), 0);
  assert.equal(run('swipeStep(-70, 1940)'), -1);
});

test('requests: one render 140 ms and one big 350 ms after the last change, with the settings of that moment', () => {
  const { run, sent, clk } = ui();
  run(`ITEMS = ${ITEMS2}; SEL = "d0"`);
  run('schedule()');
  clk.advance(100);
  run('schedule()');
  clk.advance(139);
  assert.deepEqual(sent, []);
  run('S.mode = "manual"; SEL = "d1"');
  clk.advance(1);
  assert.deepEqual(sent.map((c) => c[0]), ['render']);
  const [, r] = sent[0];
  assert.equal(r.settings.mode, 'manual');
  assert.equal(r.lut.length, 33 * 33 * 33 * 4);
  clk.advance(209);
  assert.equal(sent.length, 1);
  clk.advance(1);
  assert.deepEqual(sent.slice(1).map((c) => [c[0], c[1].id, c[1].settings.mode]), [['big', 'd1', 'manual']]);
});

test('requests: nothing without items or outside the main view; a tile asks for the big picture at once', () => {
  const { run, sent, clk } = ui();
  run('schedule()');
  clk.advance(1000);
  assert.deepEqual(sent, []);
  run(`ITEMS = ${ITEMS2}; SEL = "d0"; VIEW = "export"; schedule()`);
  clk.advance(1000);
  assert.deepEqual(sent, []);
  run('VIEW = "main"; reqBig(0)');
  clk.advance(0);
  assert.deepEqual(sent.map((c) => [c[0], c[1].id]), [['big', 'd0']]);
  // a request pending when the export view opens is still sent
  run('schedule(); VIEW = "export"');
  clk.advance(1000);
  assert.deepEqual(sent.map((c) => c[0]), ['big', 'render', 'big']);
});

test('apply: asks for files without items, exports once with the live export options, then waits', () => {
  const { run, sent, buttons } = ui();
  run('apply()');
  assert.deepEqual(sent, [['pick', { material: 'photo' }]]);
  const bar = { style: {} };
  const label = { textContent: 'Anwenden' };
  buttons.push({ disabled: false, querySelector: (s) => (s === '.bar' ? bar : label) });
  run(`ITEMS = ${ITEMS2}; apply(); apply()`);
  assert.deepEqual(sent.map((c) => c[0]), ['pick', 'export']);
  const ex = sent[1][1];
  assert.equal(ex.ex, run('S.ex'));
  assert.equal(ex.lut.length, 33 * 33 * 33 * 4);
  assert.equal(ex.settings.material, 'photo');
  assert.equal(run('BUSY'), true);
  assert.deepEqual([bar.style.width, label.textContent, buttons[0].disabled], ['0%', 'Wähle Zielordner …', true]);
  run('setProgress(0.456, "2 / 5")');
  assert.deepEqual([bar.style.width, label.textContent], ['46%', '2 / 5']);
});
