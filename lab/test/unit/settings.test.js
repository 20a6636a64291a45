// The settings document: loading a stored document of any shape, saving, and the
// RenderSettings record that the engine renders with.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fresh } from '../bundle.js';

const KEY = 'zandorlab.v1';
// The settings with the colour model and the catalogue they read, in one fresh copy, so that
// table rows compare by identity.
const FILES = ['ui/settings.js', 'colour/model.js', 'catalogue/cameras.js', 'catalogue/looks.js'];

function memoryStorage(initial) {
  const map = new Map(initial === undefined ? [] : [[KEY, initial]]);
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => { map.set(k, String(v)); },
  };
}

// Loads the settings as the page does at start, with `stored` under the key (undefined: nothing
// stored). Extra globals (WEB, a storage) can be given.
function load(stored, globals = {}) {
  const localStorage = memoryStorage(stored);
  const api = fresh(FILES, { localStorage, ...globals });
  return { ...api, storage: localStorage };
}

// Compares across the test's and the loaded scope's realms.
const plain = (v) => JSON.parse(JSON.stringify(v));

const { DEF_MAN } = load(undefined);
const defaults = () => plain(load(undefined).S);
const withDefaults = (patch) => ({ ...defaults(), ...plain(patch) });

test('stored documents of every shape load into a usable document', async (t) => {
  const D = defaults();
  const cases = [
    ['nothing stored', undefined, D],
    ['not JSON', '{"mode":"manual",', D],
    ['JSON null', 'null', D],
    ['a number', '42', D],
    ['a text', '"photo"', D],
    ['a list', '[{"mode":"manual"}]', D],
    ['a valid document comes back exactly', JSON.stringify({
      material: 'video', mode: 'manual',
      auto: { exp: false, con: true, wb: false, skin: false, noFilter: true },
      overlay: { on: true, name: 'logo.png' },
      fx: { grain: 0, denoise: 100, glow: 55, glowOn: false },
      man: { ...DEF_MAN, iso: 3200, temp: 4100, h_red: -20 },
      look: { group: 'hochzeit', id: 'hz_moody' },
      cam: { camera: 'hasselblad', format: '66', lens: 'normal' },
      ex: { vcodec: 'h264', container: 'mp4', res: '1080', acodec: 'aac', afmt: 'wav', abits: 16, arate: 44100, pfmt: 'png', pbits: 8, pspace: 'srgb', quality: 10 },
    }), null],
    ['a partial document keeps the other defaults', '{"mode":"manual"}', withDefaults({ mode: 'manual' })],
    ['ex and man get keys added later from the defaults', '{"ex":{"container":"mp4","quality":55},"man":{"iso":1600}}',
      withDefaults({ ex: { ...D.ex, container: 'mp4', quality: 55 }, man: { ...D.man, iso: 1600 } })],
    ['a stored fx without glowOn reads as glow off', '{"fx":{"grain":5,"denoise":6,"glow":7}}', withDefaults({ fx: { grain: 5, denoise: 6, glow: 7 } })],
    ['a reset camera (format and lens only) stays without camera', '{"cam":{"format":"none","lens":"none"}}', withDefaults({ cam: { format: 'none', lens: 'none' } })],
    ['unknown keys are kept, at every level', '{"later":{"a":[1]},"fx":{"grain":1,"denoise":2,"glow":3,"glowOn":true,"tone":4},"man":{"future":3},"ex":{"hdr":true}}',
      withDefaults({ later: { a: [1] }, fx: { grain: 1, denoise: 2, glow: 3, glowOn: true, tone: 4 }, man: { ...D.man, future: 3 }, ex: { ...D.ex, hdr: true } })],
    ['a null record', '{"look":null,"mode":"manual"}', withDefaults({ mode: 'manual' })],
    ['an empty fx gets its numbers back', '{"fx":{}}', withDefaults({ fx: { grain: 30, denoise: 40, glow: 15 } })],
    ['numbers, texts and lists where records belong', '{"auto":5,"overlay":"x","cam":[1],"ex":true,"man":null,"fx":"30","look":false}', D],
    ['wrong values inside records fall back field by field', JSON.stringify({
      material: 'audio', mode: 3,
      auto: { exp: 'no', con: false },
      overlay: { on: 1, name: 7 },
      fx: { grain: '30', denoise: null, glow: 500, glowOn: 'yes' },
      look: { group: 'disco', id: 12 },
      cam: { camera: null, format: 66, lens: 'tele' },
    }), withDefaults({
      auto: { exp: true, con: false },
      fx: { grain: 30, denoise: 40, glow: 15, glowOn: true },
      cam: { camera: 'none', format: '35mm', lens: 'tele' },
    })],
    ['wrong export and manual values fall back key by key', '{"ex":{"abits":"24","arate":12345,"vcodec":"divx","quality":0,"res":"4k"},"man":{"iso":"800","temp":null,"tint":12,"fade":1e999}}',
      withDefaults({ ex: { ...D.ex, res: '4k' }, man: { ...D.man, tint: 12 } })],
    ['a look group of another version falls back to Analog, the id stays', '{"look":{"group":"disco","id":"x"}}', withDefaults({ look: { group: 'analog', id: 'x' } })],
    ['"__proto__" changes nothing but is dropped', '{"__proto__":{"mode":"manual","polluted":1},"material":"video"}', withDefaults({ material: 'video' })],
  ];
  for (const [name, stored, expected] of cases) {
    await t.test(name, () => {
      const { S } = load(stored);
      assert.deepEqual(plain(S), expected === null ? JSON.parse(stored) : expected);
      assert.equal(S.polluted, undefined);
      assert.deepEqual(Object.keys(S).slice(0, 9), ['material', 'mode', 'auto', 'overlay', 'fx', 'man', 'look', 'cam', 'ex']);
    });
  }
});

test('defaults on first start', () => {
  const { S, DEF } = load(undefined);
  assert.deepEqual(plain(S), plain({ ...DEF, man: DEF_MAN }));
  assert.notEqual(S.man, DEF_MAN);
  assert.notEqual(S.fx, DEF.fx);
  assert.deepEqual(plain(S.auto), { exp: true, con: true, wb: true, skin: true, noFilter: false });
  assert.deepEqual(plain(S.look), { group: 'analog', id: 'portra400' });
  assert.deepEqual(plain(S.cam), { camera: 'none', format: '35mm', lens: 'wide' });
  assert.equal(S.man.iso, 800);
});

test('after loading, the engine fits the export options once', () => {
  const calls = [];
  const { S } = load('{"ex":{"vcodec":"prores4444","pfmt":"heic"}}', { WEB: { fixEx: (e) => calls.push(e) } });
  assert.equal(calls.length, 1);
  assert.equal(calls[0], S.ex);
  // With the engine's own fixEx: the first start's export options.
  const engine = fresh(['commands/handlers.js'], { document: { createElement: () => ({ getContext: () => null }), addEventListener() {} } });
  const real = fresh(FILES, { localStorage: memoryStorage(undefined), WEB: engine.WEB });
  assert.deepEqual(plain(real.S.ex), { vcodec: 'h264', container: 'mp4', res: 'orig', acodec: 'pcm', afmt: 'wav', abits: 24, arate: 48000, pfmt: 'jpg', pbits: 8, pspace: 'srgb', quality: 90 });
  // Without an engine the options stay as loaded.
  assert.equal(load('{"ex":{"vcodec":"prores4444"}}').S.ex.vcodec, 'prores4444');
});

test('save writes the whole document, which loads back unchanged; storage failures are swallowed', () => {
  const a = load('{"later":1,"mode":"manual"}');
  a.S.fx.grain = 77;
  a.S.man.iso = 6400;
  a.save();
  const text = a.storage.map.get(KEY);
  assert.deepEqual(JSON.parse(text), plain(a.S));
  assert.deepEqual(plain(load(text).S), plain(a.S));

  const broken = {
    getItem() { throw new Error('SecurityError'); },
    setItem() { throw new Error('QuotaExceededError'); },
  };
  const b = fresh(FILES, { localStorage: broken });
  assert.deepEqual(plain(b.S), defaults());
  b.save();
  // No storage at all behaves the same.
  const c = fresh(FILES, {});
  assert.equal(c.S.mode, 'auto');
  c.save();
});

test('engineSettings in the automatic mode carries no manual values, looks or camera', async (t) => {
  const cases = [
    ['all switches as stored', {}, { exposure: true, contrast: true, wb: true }, { grain: 30, denoise: 40, glow: 15 }],
    ['switches off', { auto: { exp: false, con: true, wb: false, skin: true, noFilter: false } }, { exposure: false, contrast: true, wb: false }, { grain: 30, denoise: 40, glow: 15 }],
    ['"Ohne Filter" drops grain and glow, keeps denoise', { auto: { exp: true, con: true, wb: true, skin: true, noFilter: true } }, { exposure: true, contrast: true, wb: true }, { grain: 0, denoise: 40, glow: 0 }],
    ['glow switched off', { fx: { grain: 12, denoise: 3, glow: 80, glowOn: false } }, { exposure: true, contrast: true, wb: true }, { grain: 12, denoise: 3, glow: 0 }],
  ];
  for (const [name, doc, auto, fx] of cases) {
    await t.test(name, () => {
      const m = load(JSON.stringify({ ...doc, cam: { camera: 'hasselblad', format: '66', lens: 'tele' }, look: { group: 'analog', id: 'trix400' }, overlay: { on: true, name: 'a.png' } }));
      const r = m.engineSettings();
      assert.equal(r.mode, 'auto');
      assert.equal(r.material, 'photo');
      assert.deepEqual(plain(r.auto), auto);
      assert.deepEqual(plain(r.fx), fx);
      assert.equal(r.man, null);
      assert.equal(r.film, null);
      assert.equal(r.overlay, false, 'a stored overlay without its picture');
      assert.equal(r.lutSize, 33);
      assert.equal(r.cam.format, 'none');
      assert.equal(r.cam.lens, 'none');
      assert.equal(r.cam.fmt, m.FORMATS2[0]);
      assert.equal(r.cam.lensP, m.LENSES2[0]);
      assert.equal(r.cam.camP, m.CAMERAS[0]);
    });
  }
});

test('the engine gets the overlay only while it holds the picture, in both modes', () => {
  const cases = [
    // mode, switch, picture loaded, overlay sent
    ['auto', true, false, false],
    ['auto', true, true, true],
    ['auto', false, true, false],
    ['manual', true, false, false],
    ['manual', true, true, true],
  ];
  for (const [mode, on, loaded, want] of cases) {
    const m = load(JSON.stringify({ mode, overlay: { on, name: 'logo.png' } }));
    m.setOverlayLoaded(loaded);
    assert.equal(m.engineSettings().overlay, want, JSON.stringify({ mode, on, loaded }));
  }
});

test('engineSettings in the manual mode', async (t) => {
  const manual = (extra) => JSON.stringify({ mode: 'manual', auto: { exp: true, con: true, wb: true, skin: true, noFilter: true }, ...extra });
  await t.test('automatic flags are off whatever the switches say; man is the live record; noFilter does not act', () => {
    const m = load(manual({}));
    const r = m.engineSettings();
    assert.deepEqual(plain(r.auto), { exposure: false, contrast: false, wb: false });
    assert.equal(r.man, m.S.man);
    assert.deepEqual(plain(r.fx), { grain: 30, denoise: 40, glow: 15 });
    assert.equal(r.mode, 'manual');
  });
  await t.test('camera rows are the table rows; cam is a copy', () => {
    const m = load(manual({ cam: { camera: 'hasselblad', format: '66', lens: 'normal' } }));
    const r = m.engineSettings();
    assert.equal(r.cam.fmt.id, '66');
    assert.equal(r.cam.lensP.id, 'normal');
    assert.equal(r.cam.camP.id, 'hasselblad');
    assert.ok(m.FORMATS2.includes(r.cam.fmt));
    assert.deepEqual([r.cam.camera, r.cam.format, r.cam.lens], ['hasselblad', '66', 'normal']);
    assert.notEqual(r.cam, m.S.cam);
    assert.equal(m.S.cam.fmt, undefined);
  });
  await t.test('a reset camera (no camera key) reads as "none"', () => {
    const m = load(manual({ cam: { format: 'none', lens: 'none' } }));
    const r = m.engineSettings();
    assert.equal(r.cam.camP, m.CAMERAS[0]);
    assert.equal('camera' in r.cam, false);
    assert.equal(r.cam.fmt, m.FORMATS2[0]);
  });
  await t.test('an unknown format falls back to row 0', () => {
    const m = load(manual({ cam: { camera: 'nope', format: 'zz', lens: 'zz' } }));
    const r = m.engineSettings();
    assert.deepEqual([r.cam.fmt, r.cam.lensP, r.cam.camP], [m.FORMATS2[0], m.LENSES2[0], m.CAMERAS[0]]);
  });
  await t.test('film carries iso and halation of an analog look only', () => {
    const films = load(undefined).lookList('analog');
    const portra = films.find((e) => e.id === 'portra400').F;
    const m = load(manual({ look: { group: 'analog', id: 'portra400' } }));
    assert.deepEqual(plain(m.engineSettings().film), { iso: portra.iso, hal: portra.hal });
    assert.equal(load(manual({ look: { group: 'analog', id: 'none' } })).engineSettings().film, null);
    assert.equal(load(manual({ look: { group: 'analog', id: 'no-such-film' } })).engineSettings().film, null);
    const club = load(undefined).lookList('club')[0].id;
    assert.equal(load(manual({ look: { group: 'club', id: club } })).engineSettings().film, null);
  });
  await t.test('values are read when it runs', () => {
    const m = load(manual({}));
    m.S.fx.grain = 64;
    m.S.mode = 'auto';
    const r = m.engineSettings();
    assert.equal(r.fx.grain, 0); // "Ohne Filter" is stored on and now acts
    assert.equal(r.man, null);
  });
});
