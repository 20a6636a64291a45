import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as films from '../../src/catalogue/films.js';
import * as areaLooks from '../../src/catalogue/area-looks.js';
import * as looks from '../../src/catalogue/looks.js';
import { fresh } from '../bundle.js';

// Records are compared as plain data: what JSON keeps of them.
const plain = (x) => (x === undefined ? x : JSON.parse(JSON.stringify(x)));
const same = (actual, expected, msg) => assert.deepEqual(plain(actual), plain(expected), msg);

const C = { ...films, ...areaLooks, ...looks };
const byId = (id) => C.FILMS.find((f) => f.id === id);
const eventById = (id) => Object.values(C.AREA_LOOKS).flat().find((f) => f.id === id);

const FD_EXPECTED = {
  iso: 200, lift: [0, 0, 0], gamma: [1, 1, 1], gain: [1, 1, 1], contrast: 1, fade: 0, fadeHi: 0,
  sat: 1, hiDesat: 0.15, shDesat: 0.1, bands: {}, sh: [0, 0, 0], hi: [0, 0, 0], tone: [0, 0, 0],
  hal: 0.05, bloom: 0,
};
const SKIN_EXPECTED = { orange: [-7, 0.9, 0.045], red: [-3, 0.97, 0.01] };

// Table order of the films: id, group, speed.
const FILM_ROWS = [
  ['portra160', 'Kodak', 160], ['portra400', 'Kodak', 400], ['portra800', 'Kodak', 800],
  ['gold200', 'Kodak', 200], ['ultramax400', 'Kodak', 400], ['colorplus200', 'Kodak', 200],
  ['ektar100', 'Kodak', 100], ['e100', 'Kodak', 100], ['kodachrome64', 'Kodak', 64],
  ['trix400', 'Kodak', 400], ['tmax100', 'Kodak', 100],
  ['superia400', 'Fujifilm', 400], ['pro400h', 'Fujifilm', 400], ['c200', 'Fujifilm', 200],
  ['velvia50', 'Fujifilm', 50], ['provia100f', 'Fujifilm', 100], ['natura1600', 'Fujifilm', 1600],
  ['classicchrome', 'Fujifilm', 200], ['classicneg', 'Fujifilm', 200], ['acros100', 'Fujifilm', 100],
  ['vision500t', 'Kino', 500], ['eterna', 'Kino', 250], ['cinestill800t', 'Kino', 800], ['cinestill50d', 'Kino', 50],
  ['hp5', 'Ilford & mehr', 400], ['delta3200', 'Ilford & mehr', 3200], ['agfavista', 'Ilford & mehr', 200],
  ['lomopurple', 'Ilford & mehr', 400],
  ['polaroid600', 'Sofortbild', 640], ['instax', 'Sofortbild', 800], ['polabw', 'Sofortbild', 640],
  ['kodachrome25', 'Kodak', 25], ['elitechrome', 'Kodak', 100], ['doublex', 'Kodak', 250],
  ['pro160ns', 'Fujifilm', 160], ['velvia100', 'Fujifilm', 100], ['astia100f', 'Fujifilm', 100],
  ['vision250d', 'Kino', 250], ['vision50d', 'Kino', 50],
  ['fp4', 'Ilford & mehr', 125], ['panf50', 'Ilford & mehr', 50], ['fomapan400', 'Ilford & mehr', 400],
  ['agfaultra100', 'Ilford & mehr', 100], ['precisact100', 'Ilford & mehr', 100],
  ['phoenix200', 'Ilford & mehr', 200], ['lomo800', 'Ilford & mehr', 800], ['metropolis', 'Ilford & mehr', 200],
  ['natur', 'Neutral', 50],
];

// The film list as the chips show it.
const FILM_LIST = [
  'portra160', 'portra400', 'portra800', 'gold200', 'ultramax400', 'colorplus200', 'ektar100', 'e100',
  'kodachrome64', 'trix400', 'tmax100', 'kodachrome25', 'elitechrome', 'doublex',
  'superia400', 'pro400h', 'c200', 'velvia50', 'provia100f', 'natura1600', 'classicchrome', 'classicneg',
  'acros100', 'pro160ns', 'velvia100', 'astia100f',
  'vision500t', 'eterna', 'cinestill800t', 'cinestill50d', 'vision250d', 'vision50d',
  'hp5', 'delta3200', 'agfavista', 'lomopurple', 'fp4', 'panf50', 'fomapan400', 'agfaultra100',
  'precisact100', 'phoenix200', 'lomo800', 'metropolis',
  'polaroid600', 'instax', 'polabw',
];

// Event looks by area: id, name, speed, halation.
const EVENT_ROWS = {
  club: [
    ['club_sig', 'Zandor Club', 400, 0.12], ['club_neon', 'Neon Purple', 400, 0.15],
    ['club_flash', 'Flash Night', 400, 0.03], ['club_flashfilm', 'Flash Film', 800, 0.03],
    ['club_clean', 'Neon Clean', 400, 0.03], ['club_cross', 'Cross Process', 400, 0.03],
    ['club_warm', 'Golden Bar', 400, 0.03], ['club_mono', 'Club Mono', 800, 0.03],
  ],
  firma: [
    ['firma_sig', 'Zandor Corporate', 200, 0.03], ['firma_bright', 'Clean Bright', 200, 0.03],
    ['firma_true', 'True Color', 200, 0.03], ['firma_bold', 'Bold Corporate', 200, 0.03],
    ['firma_warm', 'Warm Evening', 200, 0.03], ['firma_cine', 'Leica Rich', 200, 0.03],
    ['firma_mono', 'Business Mono', 200, 0.03],
  ],
  hochzeit: [
    ['hz_sig', 'Zandor Wedding', 200, 0.03], ['hz_airy', 'Bright & Airy', 200, 0.03],
    ['hz_moody', 'Dark & Moody', 200, 0.03], ['hz_true', 'True Color', 200, 0.03],
    ['hz_film', 'Film Wedding', 400, 0.03], ['hz_golden', 'Golden Hour', 200, 0.03],
    ['hz_arri', 'ARRI Soft', 200, 0.03], ['hz_mono', 'Classic Mono', 200, 0.03],
  ],
};

describe('film table', () => {
  test('holds the 48 films in table order with their groups and speeds', () => {
    same(C.FILMS.map((f) => [f.id, f.g, f.iso]), FILM_ROWS);
  });

  test('group sizes', () => {
    const count = {};
    for (const f of C.FILMS) count[f.g] = (count[f.g] || 0) + 1;
    same(count, { Kodak: 14, Fujifilm: 12, Kino: 6, 'Ilford & mehr': 12, Sofortbild: 3, Neutral: 1 });
  });

  test('exactly ten films are monochrome', () => {
    same(C.FILMS.filter((f) => f.bw).map((f) => f.id).sort(),
      ['acros100', 'delta3200', 'doublex', 'fomapan400', 'fp4', 'hp5', 'panf50', 'polabw', 'tmax100', 'trix400']);
  });

  test('ids are unique over films and event looks', () => {
    const ids = [...C.FILMS, ...Object.values(C.AREA_LOOKS).flat()].map((f) => f.id);
    assert.equal(new Set(ids).size, ids.length);
    assert.equal(ids.length, 48 + 23);
  });

  test('FD holds the defaults and is left untouched by the merges', () => {
    same(C.FD, FD_EXPECTED);
  });

  const FILM_RECORDS = [
    ['portra400', {
      g: 'Kodak', id: 'portra400', name: 'Portra 400', iso: 400, lift: [0.02, 0.015, 0.02], gamma: [1, 1, 1],
      gain: [1.02, 0.99, 0.93], contrast: 0.95, fade: 0.02, fadeHi: 0, sat: 0.95, hiDesat: 0.3, shDesat: 0.1,
      bands: { orange: [0, 1, 0.02], green: [-10, 0.82, 0], blue: [-8, 0.9, 0] },
      sh: [0, 0.005, 0.01], hi: [0.02, 0.01, -0.01], tone: [0, 0, 0], hal: 0.08, bloom: 0,
    }],
    ['velvia50', {
      g: 'Fujifilm', id: 'velvia50', name: 'Velvia 50', iso: 50, lift: [0, 0, 0], gamma: [0.96, 0.96, 0.96],
      gain: [1, 1, 1], contrast: 1.35, fade: 0, fadeHi: 0, sat: 1.45, hiDesat: 0.05, shDesat: 0,
      bands: { green: [3, 1.3, -0.04], blue: [0, 1.3, -0.04], red: [0, 1.25, 0] },
      sh: [0.03, -0.01, 0.03], hi: [0, 0, 0], tone: [0, 0, 0], hal: 0.05, bloom: 0,
    }],
    ['pro400h', {
      g: 'Fujifilm', id: 'pro400h', name: 'Pro 400H', iso: 400, lift: [0.04, 0.05, 0.05], gamma: [1.05, 1.06, 1.06],
      gain: [1, 1, 1], contrast: 0.9, fade: 0.04, fadeHi: 0.02, sat: 0.88, hiDesat: 0.15, shDesat: 0.1,
      bands: { green: [12, 0.85, 0.03], blue: [-8, 0.9, 0], orange: [0, 0.9, 0.03] },
      sh: [0, 0, 0], hi: [0, 0.01, 0.01], tone: [0, 0, 0], hal: 0.05, bloom: 0,
    }],
    ['cinestill800t', {
      g: 'Kino', id: 'cinestill800t', name: 'CineStill 800T', iso: 800, lift: [0, 0, 0], gamma: [1, 1, 1],
      gain: [0.9, 0.98, 1.12], contrast: 1.12, fade: 0, fadeHi: 0, sat: 1.05, hiDesat: 0.15, shDesat: 0.1,
      bands: { red: [0, 1.1, 0] }, sh: [-0.02, 0.01, 0.04], hi: [0, 0, 0], tone: [0, 0, 0], hal: 0.9, bloom: 0,
    }],
    ['elitechrome', {
      g: 'Kodak', id: 'elitechrome', name: 'Elite Chrome Cross', iso: 100, lift: [0, 0, 0], gamma: [1.05, 0.95, 1.2],
      gain: [1.05, 1.02, 0.85], contrast: 1.35, fade: 0, fadeHi: 0, sat: 1.35, hiDesat: 0.15, shDesat: 0.1,
      bands: { green: [10, 1.2, 0], blue: [-10, 1.2, 0] }, sh: [-0.02, 0.02, 0.06], hi: [0.04, 0.04, -0.06],
      tone: [0, 0, 0], hal: 0.05, bloom: 0,
    }],
    ['instax', {
      g: 'Sofortbild', id: 'instax', name: 'Instax Color', iso: 800, lift: [0.03, 0.04, 0.05], gamma: [1, 1, 1],
      gain: [0.97, 1, 1.03], contrast: 1, fade: 0.04, fadeHi: 0, sat: 0.95, hiDesat: 0.15, shDesat: 0.1,
      bands: {}, sh: [0, 0, 0], hi: [-0.01, 0.01, 0.02], tone: [0, 0, 0], hal: 0.05, bloom: 0.15,
    }],
    ['polabw', {
      g: 'Sofortbild', id: 'polabw', name: 'Polaroid B&W', iso: 640, lift: [0, 0, 0], gamma: [1, 1, 1],
      gain: [1, 1, 1], contrast: 0.95, fade: 0.1, fadeHi: 0.03, sat: 1, hiDesat: 0.15, shDesat: 0.1, bands: {},
      sh: [0, 0, 0], hi: [0, 0, 0], bw: [0.3, 0.6, 0.1], tone: [-0.005, 0, 0.01], hal: 0.05, bloom: 0,
    }],
    ['fomapan400', {
      g: 'Ilford & mehr', id: 'fomapan400', name: 'Fomapan 400', iso: 400, lift: [0, 0, 0], gamma: [1, 1, 1],
      gain: [1, 1, 1], contrast: 1.2, fade: 0.04, fadeHi: 0, sat: 1, hiDesat: 0.15, shDesat: 0.1, bands: {},
      sh: [0, 0, 0], hi: [0, 0, 0], bw: [0.3, 0.58, 0.12], tone: [0.01, 0, -0.01], hal: 0.05, bloom: 0,
    }],
    ['doublex', {
      g: 'Kodak', id: 'doublex', name: 'Double-X 5222', iso: 250, lift: [0, 0, 0], gamma: [1, 1, 1],
      gain: [1, 1, 1], contrast: 1.25, fade: 0.03, fadeHi: 0, sat: 1, hiDesat: 0.15, shDesat: 0.1, bands: {},
      sh: [0, 0, 0], hi: [0, 0, 0], bw: [0.25, 0.65, 0.1], tone: [0, 0, 0], hal: 0.05, bloom: 0,
    }],
    ['natur', {
      g: 'Neutral', id: 'natur', name: 'Ohne Film', iso: 50, lift: [0, 0, 0], gamma: [1, 1, 1], gain: [1, 1, 1],
      contrast: 1.03, fade: 0, fadeHi: 0, sat: 1.03, hiDesat: 0.15, shDesat: 0.1, bands: {},
      sh: [0, 0, 0], hi: [0, 0, 0], tone: [0, 0, 0], hal: 0, bloom: 0,
    }],
  ];
  for (const [id, expected] of FILM_RECORDS) {
    test(`record ${id} is FD overlaid by its row, field by field`, () => {
      same(byId(id), expected);
    });
  }

  test('bands keep the order of the row (the look sums them in that order)', () => {
    same(Object.keys(byId('portra400').bands), ['orange', 'green', 'blue']);
    same(Object.keys(byId('lomopurple').bands), ['green', 'yellow', 'blue']);
    same(byId('lomopurple').bands.green, [165, 1.1, 0]);
  });

  test('a colour film carries no monochrome weights at all', () => {
    for (const id of ['portra400', 'natur', 'instax']) assert.equal(byId(id).bw, undefined, id);
  });
});

describe('event looks and sig', () => {
  for (const [area, rows] of Object.entries(EVENT_ROWS)) {
    test(`area ${area}: order, names, speed and halation`, () => {
      same(C.AREA_LOOKS[area].map((f) => [f.id, f.name, f.iso, f.hal]), rows);
    });
  }

  test('the three areas and nothing else', () => {
    same(Object.keys(C.AREA_LOOKS), ['club', 'firma', 'hochzeit']);
  });

  test('every event look has the sig defaults no row overrides, skin bands, and no film group', () => {
    for (const f of Object.values(C.AREA_LOOKS).flat()) {
      assert.equal(f.shDesat, 0.08, f.id);
      assert.equal(f.fadeHi, 0, f.id);
      same(f.tone, [0, 0, 0], f.id);
      assert.ok(f.bands.orange && f.bands.red, f.id);
      assert.equal(f.g, undefined, f.id);
    }
  });

  test('monochrome event looks', () => {
    same(Object.values(C.AREA_LOOKS).flat().filter((f) => f.bw).map((f) => f.id),
      ['club_mono', 'firma_mono', 'hz_mono']);
  });

  const BAND_CASES = [
    ['club_flash: names neither skin band, carries exactly SKIN', 'club_flash', SKIN_EXPECTED],
    ['club_clean: replaces both skin bands', 'club_clean', {
      orange: [-5, 0.82, 0.05], red: [-2, 0.9, 0.02], magenta: [12, 0.75, 0], purple: [0, 1.1, 0], cyan: [0, 1.05, 0],
    }],
    ['firma_true: replaces orange, keeps SKIN red', 'firma_true', { orange: [-4, 0.95, 0.03], red: [-3, 0.97, 0.01] }],
    ['hz_true: replaces orange, keeps SKIN red', 'hz_true', { orange: [-4, 0.95, 0.035], red: [-3, 0.97, 0.01] }],
    ['club_sig: SKIN plus four own bands', 'club_sig', {
      ...SKIN_EXPECTED, blue: [10, 1.2, 0], purple: [0, 1.25, 0.02], magenta: [0, 1.2, 0.02], green: [22, 0.7, -0.03],
    }],
    ['firma_cine: replaces red, keeps SKIN orange', 'firma_cine', {
      orange: [-7, 0.9, 0.045], red: [-3, 1.1, -0.01], blue: [4, 0.9, -0.02],
    }],
    ['hz_mono: monochrome, still carries SKIN', 'hz_mono', SKIN_EXPECTED],
  ];
  for (const [name, id, bands] of BAND_CASES) {
    test(`bands of ${name}`, () => same(eventById(id).bands, bands));
  }

  const FIELD_CASES = [
    ['club_flash', { hiDesat: 0.3, shDesat: 0.08, iso: 400, hal: 0.03 }],
    ['firma_sig', { iso: 200, hal: 0.03, hiDesat: 0.22, shDesat: 0.08 }],
    ['club_sig', { iso: 400, hal: 0.12, hiDesat: 0.22 }],
    ['hz_film', { iso: 400, hal: 0.03, hiDesat: 0.35 }],
  ];
  for (const [id, fields] of FIELD_CASES) {
    test(`sig values of ${id}`, () => {
      const f = eventById(id);
      for (const [k, v] of Object.entries(fields)) assert.equal(f[k], v, `${id}.${k}`);
    });
  }

  const EVENT_RECORDS = [
    ['club_flashfilm', {
      id: 'club_flashfilm', name: 'Flash Film', sub: 'Blitz + Filmkorn', iso: 800, lift: [0, 0, 0],
      gamma: [1.06, 1.04, 1], gain: [1.03, 1, 0.93], contrast: 1.34, fade: 0.015, fadeHi: 0, sat: 1.05,
      hiDesat: 0.25, shDesat: 0.08, bands: SKIN_EXPECTED, sh: [0.01, 0, -0.005], hi: [0.02, 0.01, -0.015],
      tone: [0, 0, 0], hal: 0.03, bloom: 0.15,
    }],
    ['hz_airy', {
      id: 'hz_airy', name: 'Bright & Airy', sub: 'Pastell, Mint-Grün', iso: 200, lift: [0.05, 0.05, 0.055],
      gamma: [1.18, 1.17, 1.18], gain: [0.99, 1, 1.01], contrast: 1.08, fade: 0.03, fadeHi: 0, sat: 0.84,
      hiDesat: 0.4, shDesat: 0.08,
      bands: { orange: [-6, 0.88, 0.05], red: [-3, 0.97, 0.01], green: [18, 0.6, 0.05], yellow: [-6, 0.8, 0.03] },
      sh: [0, 0, 0], hi: [0, 0, 0], tone: [0, 0, 0], hal: 0.03, bloom: 0.2,
    }],
    ['firma_mono', {
      id: 'firma_mono', name: 'Business Mono', sub: 'S/W klar', iso: 200, lift: [0, 0, 0],
      gamma: [1.08, 1.08, 1.08], gain: [1, 1, 1], contrast: 1.3, fade: 0, fadeHi: 0, sat: 1, hiDesat: 0.22,
      shDesat: 0.08, bands: SKIN_EXPECTED, sh: [0, 0, 0], hi: [0, 0, 0], bw: [0.3, 0.6, 0.1], tone: [0, 0, 0],
      hal: 0.03, bloom: 0,
    }],
    ['hz_moody', {
      id: 'hz_moody', name: 'Dark & Moody', sub: 'Tiefe Schatten, erdig', iso: 200, lift: [0, 0, 0],
      gamma: [0.95, 0.94, 0.94], gain: [1, 1, 1], contrast: 1.42, fade: 0, fadeHi: 0, sat: 0.82, hiDesat: 0.3,
      shDesat: 0.08,
      bands: { orange: [-6, 0.95, 0.03], red: [-3, 0.97, 0.01], green: [-18, 0.65, -0.05], blue: [6, 0.85, -0.05] },
      sh: [0, 0.005, 0.012], hi: [0.015, 0.005, -0.005], tone: [0, 0, 0], hal: 0.03, bloom: 0,
    }],
  ];
  for (const [id, expected] of EVENT_RECORDS) {
    test(`event record ${id}, field by field`, () => same(eventById(id), expected));
  }

  test('sig on its own: defaults, row wins, SKIN first, nothing shared is changed', () => {
    const bare = plain(C.sig({ id: 't' }));
    same(bare, { ...FD_EXPECTED, iso: 200, hal: 0.03, hiDesat: 0.22, shDesat: 0.08, bands: SKIN_EXPECTED, id: 't' });

    const own = C.sig({ id: 'u', iso: 100, hal: 0.2, hiDesat: 0.1, shDesat: 0.5, bands: { cyan: [4, 5, 6], red: [1, 2, 3] } });
    same([own.iso, own.hal, own.hiDesat, own.shDesat], [100, 0.2, 0.1, 0.5]);
    same(Object.keys(own.bands), ['orange', 'red', 'cyan']);
    same(own.bands.red, [1, 2, 3]);

    same(C.SKIN, SKIN_EXPECTED);
    same(C.FD, FD_EXPECTED);
  });
});

describe('groups, names and look lists', () => {
  test('GROUPS in selector order with their labels', () => {
    same(C.GROUPS, [
      { key: 'club', label: 'Club' }, { key: 'firma', label: 'Firmenfeier' },
      { key: 'hochzeit', label: 'Hochzeit' }, { key: 'analog', label: 'Analog' },
    ]);
  });

  test('FILM_ORDER and BRAND', () => {
    same(C.FILM_ORDER, ['Kodak', 'Fujifilm', 'Kino', 'Ilford & mehr', 'Sofortbild']);
    same(C.BRAND, { Kodak: 'Kodak ', Fujifilm: 'Fujifilm ' });
  });

  const NAME_CASES = [
    ['portra400', 'Kodak Portra 400'], ['velvia50', 'Fujifilm Velvia 50'],
    ['vision500t', 'Kodak Vision3 500T'], ['c200', 'Fujifilm Fujicolor C200'],
    ['hp5', 'Ilford HP5 Plus'], ['polabw', 'Polaroid B&W'], ['natur', 'Ohne Film'],
  ];
  for (const [id, name] of NAME_CASES) {
    test(`filmName of ${id}`, () => assert.equal(C.filmName(byId(id)), name));
  }

  test('the film list: 47 films grouped in FILM_ORDER, table order inside a group', () => {
    const list = C.lookList('analog');
    same(list.map((e) => e.id), FILM_LIST);
    same([list[0].id, list[0].name], ['portra160', 'Kodak Portra 160']);
    same([list[46].id, list[46].name], ['polabw', 'Polaroid B&W']);
  });

  test('film entries carry the display name and the shared record', () => {
    for (const e of C.lookList('analog')) {
      assert.equal(e.F, byId(e.id));
      assert.equal(e.name, C.filmName(e.F));
      same(Object.keys(e), ['id', 'name', 'F']);
    }
  });

  const AREA_CASES = [['club', 8, 'club_sig'], ['firma', 7, 'firma_sig'], ['hochzeit', 8, 'hz_sig']];
  for (const [group, n, first] of AREA_CASES) {
    test(`the ${group} list: ${n} looks, signature first, plain names`, () => {
      const list = C.lookList(group);
      assert.equal(list.length, n);
      assert.equal(list[0].id, first);
      same(list.map((e) => [e.id, e.name]), EVENT_ROWS[group].map(([id, name]) => [id, name]));
      list.forEach((e, i) => assert.equal(e.F, C.AREA_LOOKS[group][i]));
    });
  }

  test('a fresh array every call, so a caller cannot change the next list', () => {
    const a = C.lookList('club');
    a.length = 0;
    assert.equal(C.lookList('club').length, 8);
    assert.notEqual(C.lookList('analog'), C.lookList('analog'));
  });

  for (const group of ['', 'Analog', 'none', 'toString', '__proto__', undefined]) {
    test(`an unknown group (${String(group)}) has no looks`, () => same(C.lookList(group), []));
  }
});

describe('currentLook', () => {
  // The settings document of a fresh copy, nothing stored; the cases set its look in place.
  const L = fresh(['ui/settings.js', 'catalogue/area-looks.js'], { localStorage: { getItem: () => null, setItem() {} } });
  const S = L.S;
  const CASES = [
    [{ group: 'analog', id: 'portra400' }, 'portra400', 'Kodak Portra 400'],
    [{ group: 'analog', id: 'polabw' }, 'polabw', 'Polaroid B&W'],
    [{ group: 'club', id: 'club_neon' }, 'club_neon', 'Neon Purple'],
    [{ group: 'hochzeit', id: 'hz_true' }, 'hz_true', 'True Color'],
    [{ group: 'firma', id: 'firma_true' }, 'firma_true', 'True Color'],
    [{ group: 'analog', id: 'none' }, null],
    [{ group: 'club', id: 'none' }, null],
    [{ group: 'analog', id: 'natur' }, null],
    [{ group: 'club', id: 'portra400' }, null],
    [{ group: 'analog', id: 'club_sig' }, null],
    [{ group: 'hochzeit', id: 'firma_true' }, null],
    [{ group: 'analog', id: 'Portra400' }, null],
    [{ group: 'analog', id: '' }, null],
    [{ group: 'nope', id: 'portra400' }, null],
    [{ group: 'analog' }, null],
  ];
  for (const [look, id, name] of CASES) {
    test(`${JSON.stringify(look)} -> ${id}`, () => {
      S.look = look;
      const e = L.currentLook();
      if (id === null) return assert.equal(e, null);
      assert.equal(e.id, id);
      assert.equal(e.name, name);
      assert.equal(e.F.id, id);
    });
  }

  test('hands out the shared record, so two calls give the same F', () => {
    S.look = { group: 'club', id: 'club_sig' };
    assert.equal(L.currentLook().F, L.currentLook().F);
    assert.equal(L.currentLook().F, L.AREA_LOOKS.club[0]);
  });
});

describe('swatch', () => {
  test('probe order, stop order and rounding, with a stand-in look function', async () => {
    const calls = [];
    const filmFn = (F, r, g, b) => {
      calls.push([F, r, g, b]);
      return F.out(r, g, b);
    };
    const clamp = (v, a = 0, b = 1) => (v < a ? a : v > b ? b : v);
    const W = fresh(['catalogue/looks.js'], {}, { 'colour/model.js': { filmFn }, 'colour/helpers.js': { clamp } });

    const identity = { out: (r, g, b) => [r, g, b] };
    // skin (219.3, 163.2, 132.6), sky (107.1, 153, 209.1), dark (51, 45.9, 56.1), highlight (242.25, 229.5, 209.1)
    assert.equal(W.swatch(identity),
      'linear-gradient(115deg, rgb(51,46,56) 0%, rgb(219,163,133) 38%, rgb(242,230,209) 62%, rgb(107,153,209) 100%)');
    same(calls.map((c) => c.slice(1)),
      [[0.86, 0.64, 0.52], [0.42, 0.6, 0.82], [0.2, 0.18, 0.22], [0.95, 0.9, 0.82]]);
    assert.ok(calls.every((c) => c[0] === identity));

    const edges = { out: () => [0.5, -0.2, 1.7] };
    assert.equal(W.swatch(edges),
      'linear-gradient(115deg, rgb(128,0,255) 0%, rgb(128,0,255) 38%, rgb(128,0,255) 62%, rgb(128,0,255) 100%)');
  });

  // The real look function of the colour model.
  const SWATCH_CASES = [
    ['portra400', 'linear-gradient(115deg, rgb(62,56,63) 0%, rgb(226,168,132) 38%, rgb(247,230,203) 62%, rgb(125,164,192) 100%)'],
    ['trix400', 'linear-gradient(115deg, rgb(41,41,41) 0%, rgb(187,187,187) 38%, rgb(241,241,241) 62%, rgb(151,151,151) 100%)'],
  ];
  for (const [id, css] of SWATCH_CASES) {
    test(`swatch of ${id} through the colour model`, () => {
      assert.equal(C.swatch(C.FILMS.find((f) => f.id === id)), css);
    });
  }
});
