import test from 'node:test';
import assert from 'node:assert/strict';
import { fresh } from '../bundle.js';

// A 2D context stand-in that logs every call and property write, gradients included.
function recorder(log) {
  const grad = (kind, args) => {
    const g = { kind, args, stops: [] };
    g.addColorStop = (at, c) => g.stops.push([at, c]);
    return g;
  };
  const target = {
    createLinearGradient: (...a) => grad('linear', a),
    createRadialGradient: (...a) => grad('radial', a),
  };
  return new Proxy(target, {
    get(t, k) {
      if (k in t) {
        return (...a) => { const g = t[k](...a); log.push([k, ...a]); return g; };
      }
      return (...a) => { log.push([k, ...a]); };
    },
    set(t, k, v) { log.push(['=' + k, v && v.kind ? JSON.stringify(v) : v]); return true; },
  });
}

// Values made in the module's scope carry its prototypes: compare them as plain data.
const plain = (x) => JSON.parse(JSON.stringify(x));

// Math without its random source: demo painting must not use it.
const SeededMath = Object.create(Math, { random: { value: () => { throw new Error('Math.random used'); } } });

// stubs: stand-ins for the engine and media modules loadDemo reaches.
function load(extra = {}, stubs = {}) {
  return fresh(['media/demo.js'], { Math: SeededMath, ...extra }, stubs);
}

test('rng: the two-word multiply-xorshift, checked against exact integer arithmetic', () => {
  const { rng } = load();
  const ref = (seed) => {
    let s = BigInt(seed >>> 0 || 1);
    const M32 = (1n << 32n) - 1n;
    return () => {
      const x = s ^ (s >> 15n);
      const y = s ^ (s >> 13n);
      s = ((x * 2246822507n) & M32) ^ ((y * 3266489909n) & M32);
      return Number(s) / 4294967296;
    };
  };
  for (const seed of [1, 2, 7, 8, 21, 42, 0xffffffff, 123456789]) {
    const a = rng(seed), b = ref(seed);
    for (let i = 0; i < 200; i++) {
      const v = a();
      assert.equal(v, b(), `seed ${seed} step ${i}`);
      assert.ok(v >= 0 && v < 1);
    }
  }
  // 0 becomes 1; seeds are taken as unsigned 32-bit numbers.
  const seq = (g) => [g(), g(), g()];
  assert.deepEqual(seq(rng(0)), seq(rng(1)));
  assert.deepEqual(seq(rng(-1)), seq(rng(0xffffffff)));
  assert.deepEqual(seq(rng(2 ** 32 + 5)), seq(rng(5)));
});

test('expose: exposure grey and mode of each scene, tint after it, source-over at the end', () => {
  const { expose, DEMO_SCENES } = load();
  const want = [
    ['multiply', 173], ['screen', 45], ['multiply', 193], ['screen', 64], ['multiply', 131],
  ];
  DEMO_SCENES.forEach((sc, i) => {
    const log = [];
    expose(recorder(log), 960, 540, sc.v);
    const [mode, q] = want[i];
    const expected = [
      ['=globalCompositeOperation', mode], ['=fillStyle', `rgb(${q},${q},${q})`], ['fillRect', 0, 0, 960, 540],
    ];
    if (sc.v.tint) expected.push(['=globalCompositeOperation', 'multiply'], ['=fillStyle', sc.v.tint], ['fillRect', 0, 0, 960, 540]);
    expected.push(['=globalCompositeOperation', 'source-over']);
    assert.deepEqual(log, expected, sc.name);
  });
  const log = [];
  expose(recorder(log), 10, 10, { ev: 0 });
  assert.deepEqual(log, [['=globalCompositeOperation', 'source-over']]);
});

test('scene table: names, order, and the second figure laid over the scene record', () => {
  const { DEMO_SCENES, demoFigures, drawPeople, drawScene } = load();
  assert.deepEqual(plain(DEMO_SCENES.map((s) => s.name)), ['Hochzeit_01', 'Club_02', 'Gala_03', 'Strand_04', 'Club_05']);
  assert.deepEqual(Array.from(DEMO_SCENES, (s) => s.paint), [drawPeople, drawPeople, drawPeople, drawScene, drawPeople]);
  const [first, second] = demoFigures(DEMO_SCENES[4].v);
  assert.equal(first, DEMO_SCENES[4].v);
  assert.equal(second.px, 0.68);
  assert.equal(second.seed, 9);
  assert.equal(second.shades, true);
  assert.equal(second.armUp, 1.4);
  assert.ok(!second.party, 'no party hat');
  assert.ok(!second.glass, 'no glass');
  assert.equal(second.kind, 'club');
  const wedding = demoFigures(DEMO_SCENES[0].v);
  assert.deepEqual([wedding[1].role, wedding[1].shell, wedding[1].px, wedding[1].seed], ['groom', '#35603a', 0.64, 12]);
  assert.equal(demoFigures(DEMO_SCENES[1].v).length, 1);
});

test('painting is deterministic: every scene draws the same calls twice, without Math.random', () => {
  const { DEMO_SCENES } = load();
  for (const sc of DEMO_SCENES) {
    const a = [], b = [];
    sc.paint(recorder(a), 960, 540, sc.v);
    sc.paint(recorder(b), 960, 540, sc.v);
    assert.ok(a.length > 100, sc.name);
    assert.deepEqual(a, b, sc.name);
    // Balanced save/restore: the scene leaves the context as it found it.
    assert.equal(a.filter((e) => e[0] === 'save').length, a.filter((e) => e[0] === 'restore').length, sc.name);
    assert.deepEqual(a[a.length - 1], ['=globalCompositeOperation', 'source-over'], sc.name);
  }
});

test('figure details from their records: spots by seed, arm turn, outfit switches', () => {
  const { drawZandor } = load();
  const paint = (v) => { const log = []; drawZandor(recorder(log), 960, 540, v); return log; };
  const base = { px: 0.5 };
  // Spots follow the seed; the default seed is 7.
  const spots = (log) => log.filter((e) => e[0] === 'arc' && e[4] === 0 && e[5] === 2 * Math.PI).map((e) => e.slice(1, 4));
  assert.deepEqual(spots(paint(base)), spots(paint({ ...base, seed: 7 })));
  assert.notDeepEqual(spots(paint(base)), spots(paint({ ...base, seed: 8 })));
  assert.equal(spots(paint(base)).length, 40 + 6, '40 spots and six eye discs');
  // The right arm is turned by .5 + armUp.
  const turns = (log) => log.filter((e) => e[0] === 'rotate').map((e) => e[1]);
  assert.deepEqual(turns(paint(base)), [-0.5, 0.5]);
  assert.deepEqual(turns(paint({ ...base, armUp: 1.4 })), [-0.5, 1.9]);
  // Sunglasses replace the eyes; the party hat and glass appear only when asked for.
  const styles = (log) => log.filter((e) => e[0] === '=fillStyle').map((e) => e[1]);
  assert.ok(styles(paint({ ...base, shades: true })).includes('#111'));
  assert.ok(!styles(paint({ ...base, shades: true })).includes('#1b1b1b'));
  assert.ok(styles(paint({ ...base, party: '#d946ef' })).includes('#d946ef'));
  assert.ok(!styles(paint({ ...base, party: null })).includes('#d946ef'));
  assert.ok(styles(paint({ ...base, glass: true })).includes('rgba(240,200,90,.85)'));
  assert.ok(!styles(paint(base)).includes('rgba(240,200,90,.85)'));
  // Size follows scale and the short side: the back oval is 1.95r x 2.25r with r = .1 * 540 * scale.
  const oval = (log) => log.find((e) => e[0] === 'ellipse' && e[2] === 0.68 * 540);
  assert.deepEqual(oval(paint(base)).slice(1, 5), [480, 0.68 * 540, 1.95 * 54, 2.25 * 54]);
});

test('loadDemo: five items named for the material, measured, reported like a batch', () => {
  for (const [mat, suffix] of [['video', '.mov'], ['photo', '.arw']]) {
    const events = [];
    const ST = { items: [{ id: 'f0' }], demo: false, bigCache: { id: 'f0' } };
    const canvas = () => {
      const log = [];
      return { width: 0, height: 0, log, getContext: (t, o) => { log.push(['getContext', t, o]); return recorder(log); } };
    };
    const M = load({
      document: { createElement: canvas },
      ZL: { material: () => mat, onItems: (s) => events.push(['onItems', s]) },
    }, {
      'engine/state.js': { ST },
      'media/files.js': { scaled: (c, max) => ({ thumbOf: c, max }) },
      'engine/stats.js': {
        stats: (c) => ({ of: c, kelvin: 5000 }),
        finishStats: () => events.push(['finishStats', ST.items.length, ST.bigCache]),
      },
      'media/loader.js': { itemSummaries: (items) => items.map((x) => ({ id: x.id, name: x.name, kind: x.kind })) },
    });
    M.loadDemo();
    assert.equal(ST.demo, true);
    assert.deepEqual(plain(ST.items.map((x) => [x.id, x.name, x.kind, x.demo])), [
      ['d0', 'Hochzeit_01' + suffix, mat, true], ['d1', 'Club_02' + suffix, mat, true], ['d2', 'Gala_03' + suffix, mat, true],
      ['d3', 'Strand_04' + suffix, mat, true], ['d4', 'Club_05' + suffix, mat, true],
    ]);
    for (const x of ST.items) {
      assert.deepEqual([x.full.width, x.full.height], [960, 540]);
      assert.deepEqual(plain(x.full.log[0]), ['getContext', '2d', { willReadFrequently: true }]);
      assert.deepEqual(x.thumb, { thumbOf: x.full, max: 480 });
      assert.equal(x.st.of, x.full, 'measured on the full canvas');
      assert.deepEqual(plain(x.info), { w: 960, h: 540 });
      assert.equal(x.file, undefined);
    }
    assert.deepEqual(events.map((e) => e[0]), ['finishStats', 'onItems']);
    assert.deepEqual(events[0].slice(1), [5, null]);
    assert.equal(events[1][1].length, 5);
  }
});
