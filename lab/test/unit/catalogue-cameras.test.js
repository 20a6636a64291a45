import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as cameras from '../../src/catalogue/cameras.js';
import { FILMS } from '../../src/catalogue/films.js';

const C = { ...cameras, FILMS };

// Rows are compared as plain data: what JSON keeps of them.
const plain = (x) => (x === undefined ? x : JSON.parse(JSON.stringify(x)));
const same = (actual, expected, msg) => assert.deepEqual(plain(actual), plain(expected), msg);
const find = (table, id) => table.find((r) => r.id === id);

const FORMAT_IDS = ['none', '8mm', 'super8', '16mm', 'super16', 'half', '35mm', 'apsc',
  '645', '66', '67', '69', '4x5', 'polaroid', 'instaxmini', 'instaxwide'];
const LENS_IDS = ['none', 'fisheye', 'uwide', 'wide', 'l28', 'l35', 'normal', 'tele', 'l135', 'macro', 'helios', 'plastic'];
const CAMERA_IDS = ['none', 'leicam6', 'contaxt2', 'mju2', 'yashicat4', 'canonae1', 'nikonfm2', 'pentaxk1000',
  'zenit', 'penf', 'lomolca', 'funsaver', 'fujix100', 'hasselblad', 'rollei', 'mamiya7', 'pentax67',
  'fujigw690', 'holga', 'graflex', 'sx70', 'polaroid600', 'instaxmini', 'instaxwide', 'eumig8',
  'canon514', 'bolex', 'krasno', 'arrisr3', 'panavision'];

describe('table order and ids', () => {
  const TABLES = [['FORMATS2', FORMAT_IDS], ['LENSES2', LENS_IDS], ['CAMERAS', CAMERA_IDS]];
  for (const [name, ids] of TABLES) {
    test(`${name}: ${ids.length} rows in pill order, text ids, unique, row 0 "none"`, () => {
      same(C[name].map((r) => r.id), ids);
      for (const r of C[name]) assert.equal(typeof r.id, 'string', `${name} ${r.id}`);
      assert.equal(new Set(C[name].map((r) => r.id)).size, ids.length);
    });
  }

  test('every camera names only formats, lenses and films that exist', () => {
    for (const cam of C.CAMERAS) {
      if ('format' in cam) assert.ok(find(C.FORMATS2, cam.format), `${cam.id} format ${cam.format}`);
      if ('lens' in cam) assert.ok(find(C.LENSES2, cam.lens), `${cam.id} lens ${cam.lens}`);
      if ('film' in cam) assert.ok(find(C.FILMS, cam.film), `${cam.id} film ${cam.film}`);
    }
  });

  test('every camera but row 0 names a format, a lens and a film', () => {
    for (const cam of C.CAMERAS.slice(1)) {
      assert.ok(cam.format && cam.lens && cam.film, cam.id);
    }
  });
});

describe('rows field by field', () => {
  const FORMAT_ROWS = [
    ['none', { id: 'none', name: 'Ohne', sub: 'Original', a: 0, grain: 1, gsize: 1, soft: 0, vig: 0, hal: 0, weave: 0 }],
    ['8mm', { id: '8mm', name: 'Normal 8', sub: '4,8 × 3,5 mm', a: 1.37, grain: 2.3, gsize: 2.8, soft: 0.42, vig: 0.45, hal: 0.28, weave: 1 }],
    ['super16', { id: 'super16', name: 'Super 16', sub: '12,5 × 7,4 mm', a: 1.66, grain: 1.3, gsize: 1.55, soft: 0.12, vig: 0.16, hal: 0.14, weave: 0.3 }],
    ['half', { id: 'half', name: 'Halbformat', sub: '18 × 24 mm', a: 1.3333333333333333, grain: 1.3, gsize: 1.4, soft: 0.1, vig: 0.18, hal: 0.1, weave: 0 }],
    ['35mm', { id: '35mm', name: 'Kleinbild', sub: '36 × 24 mm', a: 1.5, grain: 1, gsize: 1, soft: 0.04, vig: 0.1, hal: 0.1, weave: 0 }],
    ['apsc', { id: 'apsc', name: 'APS-C', sub: '23,6 × 15,7', a: 1.5, grain: 0.95, gsize: 0.95, soft: 0.03, vig: 0.06, hal: 0.06, weave: 0, zoom: 1.12 }],
    ['645', { id: '645', name: '6 × 4,5', sub: 'Mittelformat', a: 1.3333333333333333, grain: 0.7, gsize: 0.8, soft: 0, vig: 0.08, hal: 0.07, weave: 0 }],
    ['66', { id: '66', name: '6 × 6', sub: 'Mittelformat', a: 1, grain: 0.62, gsize: 0.75, soft: 0, vig: 0.12, hal: 0.07, weave: 0 }],
    ['67', { id: '67', name: '6 × 7', sub: 'Mittelformat', a: 1.24, grain: 0.55, gsize: 0.7, soft: 0, vig: 0.1, hal: 0.06, weave: 0 }],
    ['4x5', { id: '4x5', name: 'Großformat', sub: '4 × 5 Zoll', a: 1.25, grain: 0.3, gsize: 0.5, soft: 0, vig: 0.12, hal: 0.05, weave: 0 }],
    ['polaroid', { id: 'polaroid', name: 'Polaroid', sub: '79 × 79 mm', a: 1, grain: 0.5, gsize: 0.9, soft: 0.22, vig: 0.22, hal: 0.1, weave: 0, frame: 'polaroid' }],
    ['instaxmini', { id: 'instaxmini', name: 'Instax Mini', sub: '46 × 62 mm', a: 1.3478260869565217, grain: 0.6, gsize: 0.9, soft: 0.18, vig: 0.18, hal: 0.08, weave: 0, frame: 'instax' }],
    ['instaxwide', { id: 'instaxwide', name: 'Instax Wide', sub: '99 × 62 mm', a: 1.596774193548387, grain: 0.6, gsize: 0.9, soft: 0.16, vig: 0.16, hal: 0.08, weave: 0, frame: 'instax' }],
  ];
  for (const [id, row] of FORMAT_ROWS) {
    test(`format ${id}`, () => same(find(C.FORMATS2, id), row));
  }

  test('aspect quotients are the exact doubles', () => {
    assert.equal(find(C.FORMATS2, 'half').a, 4 / 3);
    assert.equal(find(C.FORMATS2, '645').a, 4 / 3);
    assert.equal(find(C.FORMATS2, 'instaxmini').a, 62 / 46);
    assert.equal(find(C.FORMATS2, 'instaxwide').a, 99 / 62);
  });

  const LENS_ROWS = [
    ['none', { id: 'none', name: 'Ohne', sub: '', k: 0, zoom: 1, edge: 0, vig: 0 }],
    ['fisheye', { id: 'fisheye', name: 'Fischauge', sub: '8 mm', k: 0.42, zoom: 1, edge: 0.1, vig: 0.45 }],
    ['wide', { id: 'wide', name: 'Weitwinkel', sub: '24 mm', k: 0.07, zoom: 1, edge: 0.05, vig: 0.14 }],
    ['l28', { id: 'l28', name: 'Weitwinkel', sub: '28 mm', k: 0.05, zoom: 1, edge: 0.04, vig: 0.12 }],
    ['tele', { id: 'tele', name: 'Porträt', sub: '85 mm', k: -0.01, zoom: 1.08, edge: 0.22, vig: 0.08 }],
    ['l135', { id: 'l135', name: 'Tele', sub: '135 mm', k: -0.02, zoom: 1.18, edge: 0.3, vig: 0.06 }],
    ['macro', { id: 'macro', name: 'Makro', sub: '100 mm', k: 0, zoom: 1.28, edge: 0.75, vig: 0.12 }],
    ['helios', { id: 'helios', name: 'Helios 44', sub: '58 mm · Swirl', k: 0, zoom: 1.04, edge: 0.6, vig: 0.25 }],
    ['plastic', { id: 'plastic', name: 'Plastiklinse', sub: 'Holga · Lomo', k: 0.03, zoom: 1.02, edge: 0.85, vig: 0.55 }],
  ];
  for (const [id, row] of LENS_ROWS) {
    test(`lens ${id}`, () => same(find(C.LENSES2, id), row));
  }

  const CAMERA_ROWS = [
    ['none', { id: 'none', name: 'Ohne Kamera', sub: '' }],
    ['leicam6', { id: 'leicam6', name: 'Leica M6', sub: '1984 · Kleinbild', format: '35mm', lens: 'l35', film: 'trix400' }],
    ['mju2', { id: 'mju2', name: 'Olympus mju-II', sub: '1997 · Kompakt', format: '35mm', lens: 'l35', film: 'superia400', vig: 0.08 }],
    ['lomolca', { id: 'lomolca', name: 'Lomo LC-A', sub: '1984 · Kult-Kompakt', format: '35mm', lens: 'l35', film: 'lomo800', vig: 0.3, leak: 0.2 }],
    ['funsaver', { id: 'funsaver', name: 'Kodak FunSaver', sub: 'Einwegkamera', format: '35mm', lens: 'plastic', film: 'ultramax400', soft: 0.08, leak: 0.12 }],
    ['fujix100', { id: 'fujix100', name: 'Fujifilm X100', sub: 'Digital · Film-Look', format: 'apsc', lens: 'l35', film: 'classicchrome' }],
    ['hasselblad', { id: 'hasselblad', name: 'Hasselblad 500C/M', sub: '1970 · 6 × 6', format: '66', lens: 'normal', film: 'portra400' }],
    ['fujigw690', { id: 'fujigw690', name: 'Fuji GW690', sub: '1978 · 6 × 9', format: '69', lens: 'normal', film: 'pro400h' }],
    ['holga', { id: 'holga', name: 'Holga 120N', sub: '1982 · Plastik 6 × 6', format: '66', lens: 'plastic', film: 'portra800', leak: 0.45 }],
    ['graflex', { id: 'graflex', name: 'Graflex Speed Graphic', sub: '1912 · 4 × 5', format: '4x5', lens: 'normal', film: 'hp5' }],
    ['polaroid600', { id: 'polaroid600', name: 'Polaroid OneStep', sub: '1981 · Sofortbild', format: 'polaroid', lens: 'l35', film: 'polaroid600', soft: 0.05 }],
    ['instaxmini', { id: 'instaxmini', name: 'Instax Mini', sub: 'Sofortbild', format: 'instaxmini', lens: 'normal', film: 'instax' }],
    ['canon514', { id: 'canon514', name: 'Canon 514XL', sub: '1975 · Super 8', format: 'super8', lens: 'wide', film: 'e100' }],
    ['krasno', { id: 'krasno', name: 'Krasnogorsk-3', sub: '1971 · 16 mm', format: '16mm', lens: 'helios', film: 'doublex' }],
    ['panavision', { id: 'panavision', name: 'Panavision 35', sub: 'Kino · 35 mm', format: '35mm', lens: 'tele', film: 'vision50d' }],
  ];
  for (const [id, row] of CAMERA_ROWS) {
    test(`camera ${id}`, () => same(find(C.CAMERAS, id), row));
  }

  test('optional columns: vig, soft and leak only where a preset has them', () => {
    const having = (key) => C.CAMERAS.filter((c) => key in c).map((c) => c.id);
    same(having('vig'), ['mju2', 'lomolca']);
    same(having('soft'), ['funsaver', 'polaroid600']);
    same(having('leak'), ['lomolca', 'funsaver', 'holga']);
  });

  test('only apsc zooms, only the instant formats have a frame, only the cine formats weave', () => {
    same(C.FORMATS2.filter((f) => 'zoom' in f).map((f) => [f.id, f.zoom]), [['apsc', 1.12]]);
    same(C.FORMATS2.filter((f) => 'frame' in f).map((f) => [f.id, f.frame]),
      [['polaroid', 'polaroid'], ['instaxmini', 'instax'], ['instaxwide', 'instax']]);
    same(C.FORMATS2.filter((f) => f.weave > 0).map((f) => f.id), ['8mm', 'super8', '16mm', 'super16']);
  });

  test('row 0 of each table adds nothing', () => {
    same(C.FORMATS2[0], { id: 'none', name: 'Ohne', sub: 'Original', a: 0, grain: 1, gsize: 1, soft: 0, vig: 0, hal: 0, weave: 0 });
    same(C.LENSES2[0], { id: 'none', name: 'Ohne', sub: '', k: 0, zoom: 1, edge: 0, vig: 0 });
    same(C.CAMERAS[0], { id: 'none', name: 'Ohne Kamera', sub: '' });
  });
});

describe('lookups by id', () => {
  // [input, expected row id]; ids are texts compared exactly, so near misses fall back to row 0.
  const FORMAT_CASES = [
    ['35mm', '35mm'], ['66', '66'], ['645', '645'], ['67', '67'], ['69', '69'], ['4x5', '4x5'],
    ['instaxwide', 'instaxwide'], ['none', 'none'],
    ['medium', '645'], ['full', '35mm'], ['apsc', 'apsc'], ['super8', 'super8'],
    ['unknown', 'none'], ['', 'none'], [undefined, 'none'], [null, 'none'],
    [66, 'none'], [645, 'none'], ['066', 'none'], [' 66', 'none'], ['66 ', 'none'], ['6 × 6', 'none'],
    ['35MM', 'none'], ['Medium', 'none'], ['wide', 'none'],
    ['toString', 'none'], ['__proto__', 'none'], ['constructor', 'none'], ['hasOwnProperty', 'none'],
  ];
  for (const [input, id] of FORMAT_CASES) {
    test(`fmtById(${JSON.stringify(input) ?? 'undefined'}) -> ${id}`, () => {
      const row = C.fmtById(input);
      assert.equal(row, find(C.FORMATS2, id));
    });
  }

  test('the text "66" gives the square format, "medium" the 6 × 4,5 and "full" the Kleinbild row', () => {
    assert.equal(C.fmtById('66').name, '6 × 6');
    assert.equal(C.fmtById('66').a, 1);
    assert.equal(C.fmtById('medium').name, '6 × 4,5');
    assert.equal(C.fmtById('full').name, 'Kleinbild');
    same(C.OLD_FORMAT, { medium: '645', full: '35mm' });
  });

  test('fmtById with no argument gives row 0', () => assert.equal(C.fmtById(), C.FORMATS2[0]));

  const LENS_CASES = [
    ['wide', 'wide'], ['l28', 'l28'], ['fisheye', 'fisheye'], ['plastic', 'plastic'], ['none', 'none'],
    ['unknown', 'none'], ['', 'none'], [undefined, 'none'], [null, 'none'], [28, 'none'], ['28', 'none'],
    ['Wide', 'none'], ['medium', 'none'], ['toString', 'none'], ['__proto__', 'none'],
  ];
  for (const [input, id] of LENS_CASES) {
    test(`lensById(${JSON.stringify(input) ?? 'undefined'}) -> ${id}`, () => {
      assert.equal(C.lensById(input), find(C.LENSES2, id));
    });
  }

  const CAMERA_CASES = [
    ['holga', 'holga'], ['polaroid600', 'polaroid600'], ['instaxmini', 'instaxmini'], ['panavision', 'panavision'],
    ['none', 'none'], ['unknown', 'none'], ['', 'none'], [undefined, 'none'], [null, 'none'], [0, 'none'],
    ['Holga', 'none'], ['medium', 'none'], ['portra400', 'none'], ['toString', 'none'],
  ];
  for (const [input, id] of CAMERA_CASES) {
    test(`camById(${JSON.stringify(input) ?? 'undefined'}) -> ${id}`, () => {
      assert.equal(C.camById(input), find(C.CAMERAS, id));
    });
  }

  test('a camera and a format sharing an id resolve within their own tables', () => {
    assert.equal(C.camById('instaxmini').name, 'Instax Mini');
    assert.equal(C.camById('instaxmini').format, 'instaxmini');
    assert.equal(C.fmtById('instaxmini').frame, 'instax');
    assert.equal(C.camById('polaroid600').name, 'Polaroid OneStep');
  });
});

describe('presets as the interface combines them', () => {
  // Sums of the rows a camera choice resolves to; the geometry adds these up.
  function combine(camera, format, lens) {
    const cam = C.camById(camera);
    const fmt = C.fmtById(cam.format ?? format);
    const ln = C.lensById(cam.lens ?? lens);
    return {
      fmt, ln, cam,
      vig: fmt.vig + ln.vig + (cam.vig || 0),
      soft: fmt.soft + (cam.soft || 0),
      leak: cam.leak || 0,
    };
  }

  test('default choice: 3:2 crop, vignette 0.24, softness 0.04', () => {
    const r = combine('none', '35mm', 'wide');
    assert.equal(r.fmt.a, 1.5);
    assert.ok(Math.abs(r.vig - 0.24) < 1e-12);
    assert.equal(r.soft, 0.04);
    assert.equal(r.leak, 0);
  });

  test('lomolca: 35mm, l35, lomo800, vignette 0.5, leak 0.2', () => {
    const r = combine('lomolca', 'half', 'fisheye');
    same([r.fmt.id, r.ln.id, r.cam.film], ['35mm', 'l35', 'lomo800']);
    assert.ok(Math.abs(r.vig - 0.5) < 1e-12);
    assert.equal(r.leak, 0.2);
  });

  test('holga: square 66, plastic lens, portra800, vignette 0.67, edge 0.85, leak 0.45', () => {
    const r = combine('holga', '35mm', 'wide');
    same([r.fmt.id, r.fmt.a, r.ln.id, r.cam.film], ['66', 1, 'plastic', 'portra800']);
    assert.ok(Math.abs(r.vig - 0.67) < 1e-12);
    assert.equal(r.ln.edge, 0.85);
    assert.equal(r.leak, 0.45);
  });

  test('camera "none" names no format, lens or film, so it keeps the current ones', () => {
    const cam = C.camById('none');
    assert.ok(!('format' in cam) && !('lens' in cam) && !('film' in cam));
    const r = combine('none', '67', 'helios');
    same([r.fmt.id, r.ln.id], ['67', 'helios']);
  });
});
