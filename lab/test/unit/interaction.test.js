// Settings changes of the controls, look stepping, swipes and the debounced requests, with a
// recording engine and a clock of our own.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fresh } from '../bundle.js';

const FILES = ['ui/interaction/change.js', 'ui/interaction/requests.js', 'ui/settings.js', 'ui/state.js',
  'ui/views/blocks.js', 'colour/model.js', 'catalogue/looks.js'];

// Timers that run only when the test moves the clock.
function clock() {
  let now = 0;
  let next = 1;
  const timers = new Map();
  return {
    now: () => now,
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
  const offersHidden = { n: 0 };
  const m = fresh(FILES, {
    localStorage: { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, v) },
    WEB: { fixEx() {}, handle: (cmd, data) => sent.push([cmd, data]) },
    setTimeout: clk.setTimeout,
    clearTimeout: clk.clearTimeout,
    performance: { now: clk.now },
    document: { getElementById: () => ({ querySelectorAll: () => buttons }) },
  }, {
    'ui/resume-offer.js': { hideResumeOffer: () => offersHidden.n++ },
  });
  return { m, sent, clk, buttons, offersHidden, stored: () => JSON.parse(store.get('zandorlab.v1') || 'null') };
}

const items2 = () => [{ id: 'd0', name: 'a', before: 'x', after: null }, { id: 'd1', name: 'b', before: 'y', after: null }];

test('slider keys map to their paths; setPath writes nested values', () => {
  const { m } = ui();
  const cases = [['grain', 'fx.grain'], ['denoise', 'fx.denoise'], ['glow', 'fx.glow'], ['ex.quality', 'ex.quality'],
    ['temp', 'man.temp'], ['h_red', 'man.h_red'], ['gBal', 'man.gBal']];
  for (const [k, p] of cases) assert.equal(m.SL_PATH(k), p);
  m.setPath('man.h_red', 12);
  m.setPath('cam.camera', 'leicam6');
  m.setPath('ex.abits', 16);
  assert.deepEqual([m.S.man.h_red, m.S.cam.camera, m.S.ex.abits], [12, 'leicam6', 16]);
  delete m.S.cam;
  m.setPath('cam.lens', 'tele');
  assert.deepEqual(m.S.cam, { lens: 'tele' });
  m.setPath('__proto__.polluted', 1);
  assert.equal({}.polluted, undefined);
  assert.equal(m.sliderValue('iso', 5), 3200);
  assert.equal(m.sliderValue('exposure', -0.5), -0.5);
  assert.deepEqual([m.choiceValue('ex.abits', '24'), m.choiceValue('ex.arate', '44100'), m.choiceValue('ex.pbits', '8'), m.choiceValue('cam.format', '66'), m.choiceValue('ex.res', '1080')],
    [24, 44100, 8, '66', '1080']);
});

test('choices', async (t) => {
  await t.test('the material: a change empties the items and clears the engine; the same one changes nothing', () => {
    const { m, sent } = ui();
    m.setItems(items2());
    m.setSel('d0');
    assert.equal(m.applyChoice('material', 'photo'), false);
    assert.equal(m.ITEMS.length, 2);
    assert.deepEqual(sent, []);
    assert.equal(m.applyChoice('material', 'video'), true);
    assert.deepEqual([m.S.material, m.ITEMS.length, m.SEL], ['video', 0, null]);
    assert.deepEqual(sent.map((c) => c[0]), ['clear']);
  });

  await t.test('cameras set format, lens and film; "Ohne Kamera" keeps them', () => {
    const { m } = ui({ look: { group: 'club', id: 'none' } });
    m.applyChoice('cam.camera', 'hasselblad');
    assert.deepEqual([m.S.cam, m.S.look], [{ camera: 'hasselblad', format: '66', lens: 'normal' }, { group: 'analog', id: 'portra400' }]);
    m.applyChoice('cam.camera', 'none');
    assert.deepEqual([m.S.cam, m.S.look], [{ camera: 'none', format: '66', lens: 'normal' }, { group: 'analog', id: 'portra400' }]);
  });

  await t.test('the look group picks Portra 400 for Analog, else the first look of the group', () => {
    const { m } = ui();
    for (const g of ['club', 'firma', 'hochzeit']) {
      m.applyChoice('lookgroup', g);
      assert.deepEqual(m.S.look, { group: g, id: m.lookList(g)[0].id });
    }
    m.applyChoice('lookgroup', 'analog');
    assert.deepEqual(m.S.look, { group: 'analog', id: 'portra400' });
  });

  await t.test('the container is fixed while a ProRes codec is chosen; other paths are set as given', () => {
    const { m } = ui();
    m.S.ex.vcodec = 'prores422';
    m.S.ex.container = 'mov';
    assert.equal(m.applyChoice('ex.container', 'mp4'), false);
    assert.equal(m.S.ex.container, 'mov');
    m.S.ex.vcodec = 'h264';
    assert.equal(m.applyChoice('ex.container', 'mp4'), true);
    m.applyChoice('cam.format', '66');
    m.applyChoice('ex.res', '1080');
    m.applyChoice('mode', 'manual');
    assert.deepEqual([m.S.ex.container, m.S.cam.format, m.S.ex.res, m.S.mode], ['mp4', '66', '1080', 'manual']);
  });
});

test('look stepping wraps through "none"; an unknown id steps as "none"', () => {
  const { m } = ui({ mode: 'manual', look: { group: 'club', id: 'none' } });
  const ids = m.lookList('club').map((e) => e.id);
  const last = ids[ids.length - 1];
  const cases = [['none', 1, ids[0]], ['none', -1, last], [last, 1, 'none'], [ids[0], -1, 'none'], ['unknown', 1, ids[0]], ['unknown', -1, last]];
  for (const [from, d, want] of cases) {
    m.S.look.id = from;
    assert.equal(m.nextLookId(d), want, `${from} ${d}`);
  }
});

test('resets: the manual form keeps the group and clears the camera; the colour reset keeps the rest', () => {
  const { m } = ui({ mode: 'manual', material: 'video', auto: { exp: false }, overlay: { on: true, name: 'o.png' },
    look: { group: 'hochzeit', id: 'x' }, cam: { camera: 'holga', format: '66', lens: 'plastic' }, fx: { grain: 1, denoise: 2, glow: 3, glowOn: false },
    man: { exposure: 1, fade: 30, gsH: 10, gBal: 5, h_red: 9, l_blue: -4, temp: 3000 } });
  m.S.ex.quality = 50;
  m.resetColours();
  assert.deepEqual([m.S.man.fade, m.S.man.gsH, m.S.man.gBal, m.S.man.h_red, m.S.man.l_blue, m.S.man.exposure, m.S.man.temp], [0, 200, 0, 0, 0, 1, 3000]);
  m.resetManual();
  assert.deepEqual(m.S.man, m.DEF_MAN);
  assert.deepEqual([m.S.look, m.S.cam, m.S.fx], [{ group: 'hochzeit', id: 'none' }, { format: 'none', lens: 'none' }, { grain: 30, denoise: 40, glow: 15, glowOn: true }]);
  assert.deepEqual([m.S.material, m.S.mode, m.S.auto.exp, m.S.overlay.name, m.S.ex.quality], ['video', 'manual', false, 'o.png', 50]);
});

test('swipes: a slow swipe adds up past 60; events within 450 ms after a step are not counted', () => {
  const { m } = ui();
  const steps = [[30, 1000, 0], [25, 1010, 0], [10, 1020, 1], [200, 1300, 0], [-50, 1480, 0], [-20, 1490, -1], [-70, 1600, 0]];
  for (const [dx, now, want] of steps) assert.equal(m.swipeStep(dx, now), want, `${dx} at ${now}`);
  assert.equal(m.swAcc, 0);
  assert.equal(m.swipeStep(-70, 1940), -1);
});

test('requests: one render 140 ms and one big 350 ms after the last change, with the settings of that moment', () => {
  const { m, sent, clk } = ui();
  m.setItems(items2());
  m.setSel('d0');
  m.schedule();
  clk.advance(100);
  m.schedule();
  clk.advance(139);
  assert.deepEqual(sent, []);
  m.S.mode = 'manual';
  m.setSel('d1');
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
  const { m, sent, clk } = ui();
  m.schedule();
  clk.advance(1000);
  assert.deepEqual(sent, []);
  m.setItems(items2());
  m.setSel('d0');
  m.setView('export');
  m.schedule();
  clk.advance(1000);
  assert.deepEqual(sent, []);
  m.setView('main');
  m.reqBig(0);
  clk.advance(0);
  assert.deepEqual(sent.map((c) => [c[0], c[1].id]), [['big', 'd0']]);
  // a request pending when the export view opens is still sent
  m.schedule();
  m.setView('export');
  clk.advance(1000);
  assert.deepEqual(sent.map((c) => c[0]), ['big', 'render', 'big']);
});

test('apply: asks for files without items, exports once with the live export options, then waits', () => {
  const { m, sent, buttons, clk } = ui();
  m.apply();
  assert.deepEqual(sent, [['pick', { material: 'photo' }]]);
  const bar = { style: {} };
  const label = { textContent: 'Anwenden' };
  buttons.push({ disabled: false, querySelector: (s) => (s === '.bar' ? bar : label) });
  m.setItems(items2());
  m.apply();
  m.apply();
  assert.deepEqual(sent.map((c) => c[0]), ['pick', 'export']);
  const ex = sent[1][1];
  assert.equal(ex.ex, m.S.ex);
  assert.equal(ex.lut.length, 33 * 33 * 33 * 4);
  assert.equal(ex.settings.material, 'photo');
  assert.equal(m.BUSY, true);
  assert.deepEqual([bar.style.width, label.textContent, buttons[0].disabled], ['0%', 'Wähle Zielordner …', true]);
  clk.advance(250);
  m.setProgress(0.456, '2 / 5');
  assert.deepEqual([bar.style.width, label.textContent], ['46%', '2 / 5']);
});

test('resume: goes on with a lost page\'s export once, busy with its own label; a new export hides the offer', () => {
  const { m, sent, buttons, offersHidden } = ui();
  const bar = { style: {} };
  const label = { textContent: 'Anwenden' };
  buttons.push({ disabled: false, querySelector: (s) => (s === '.bar' ? bar : label) });
  m.resume();
  m.resume();
  assert.deepEqual(sent, [['resume', {}]]);
  assert.equal(m.BUSY, true);
  assert.deepEqual([bar.style.width, label.textContent, buttons[0].disabled], ['0%', 'Lade Dateien …', true]);
  // While it runs, "Anwenden" starts nothing; afterwards a new export takes the offer's place.
  m.setItems(items2());
  m.apply();
  assert.deepEqual(sent.map((c) => c[0]), ['resume']);
  m.setBusy(false);
  m.apply();
  assert.deepEqual(sent.map((c) => c[0]), ['resume', 'export']);
  assert.equal(offersHidden.n, 1);
});

test('progress: a report a frame reaches the button at most every 250 ms, the latest one last; none after the export', () => {
  const { m, clk, buttons } = ui();
  const bar = { style: {} };
  const label = { textContent: 'Anwenden' };
  let paints = 0;
  buttons.push({ disabled: false, querySelector: (s) => (s === '.bar' ? (paints++, bar) : label) });
  m.setItems(items2());
  m.apply();
  const shown = () => [bar.style.width, label.textContent];
  assert.deepEqual(shown(), ['0%', 'Wähle Zielordner …']);
  // 100 frames 10 ms apart: one second, at most five paints, and the last frame on the button.
  paints = 0;
  for (let f = 1; f <= 100; f++) {
    clk.advance(10);
    m.setProgress(f / 100, `1 / 1 · ${f} %`);
  }
  assert.ok(paints <= 5, `${paints} paints`);
  clk.advance(250);
  assert.deepEqual(shown(), ['100%', '1 / 1 · 100 %']);
  // A rebuilt view shows the last report at once.
  m.setProgress(0.5, 'x');
  bar.style.width = '';
  m.paintProgress();
  assert.deepEqual(shown(), ['50%', 'x']);
  // A report still pending when the export ends does not make the ready button busy again.
  m.setProgress(0.7, 'late');
  m.setBusy(false);
  buttons[0].disabled = false;
  clk.advance(1000);
  assert.deepEqual([...shown(), buttons[0].disabled], ['50%', 'x', false]);
});
