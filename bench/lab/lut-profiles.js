'use strict';
// Settings profiles for the colour lookup table, shared by the benchmark and the equality test.
// `lab` holds DEF_MAN, FILMS and AREA_LOOKS as loaded from the Lab's sources.

const HSL_KEYS = ['red', 'orange', 'yellow', 'green', 'aqua', 'blue', 'purple', 'magenta'];

function looksById(lab) {
  const all = [...lab.FILMS, ...Object.values(lab.AREA_LOOKS).flat()];
  return Object.fromEntries(all.map((f) => [f.id, f]));
}

// Every control of the colour model away from its default (including every HSL key).
function everyControl(DEF_MAN, sign = 1) {
  const m = {
    ...DEF_MAN,
    temp: 4300, tint: 20, iso: 3200, exposure: 0.5,
    brightness: 25 * sign, contrast: 35 * sign, highlights: -40 * sign, shadows: 45 * sign,
    whites: 20 * sign, blacks: -25 * sign, structure: 30, clarity: 20, dehaze: 30 * sign,
    vibrance: 40 * sign, saturation: -15 * sign, skin: 35 * sign, fade: 25,
    gsH: 210, gsA: 40, gmH: 35, gmA: 25, ghH: 50, ghA: 30, gBal: 20 * sign,
  };
  HSL_KEYS.forEach((k, j) => {
    m['h_' + k] = (j % 3 - 1) * 30 * sign;
    m['s_' + k] = ((j + 1) % 3 - 1) * 40;
    m['l_' + k] = ((j + 2) % 3 - 1) * 35 * sign;
  });
  return m;
}

const ctx = (manual, man, look = null, skin = true) => ({ manual, man, auto: { exp: true, con: true, wb: true, skin, noFilter: false }, look });

// The four profiles the benchmark reports.
function benchProfiles(lab) {
  const L = looksById(lab);
  return [
    ['automatic, skin correction', ctx(false, { ...lab.DEF_MAN }, null, true)],
    ['manual, neutral', ctx(true, { ...lab.DEF_MAN })],
    ['manual, film look (Ektar 100)', ctx(true, { ...lab.DEF_MAN }, L.ektar100)],
    ['every control + film look (Kodachrome 64)', ctx(true, everyControl(lab.DEF_MAN), L.kodachrome64)],
    ['every control + event look (Neon Purple, 7 bands)', ctx(true, everyControl(lab.DEF_MAN), L.club_neon)],
  ];
}

// Profiles for the bit-for-bit comparison: `core` is one or two of every kind (the unit test
// runs these); the full list adds every look of the catalogue and more combinations (the
// benchmark checks those with --check).
function equalityProfiles(lab, full = false) {
  const D = lab.DEF_MAN;
  const L = looksById(lab);
  const one = (patch) => ctx(true, { ...D, ...patch });
  const out = [
    ['automatic, skin off', ctx(false, { ...D }, null, false)],
    ['automatic, skin on', ctx(false, { ...D }, null, true)],
    ['automatic ignores manual values and look', ctx(false, everyControl(D), L.velvia50, true)],
    ['manual neutral', ctx(true, { ...D })],
    ['manual neutral, skin switch off', ctx(true, { ...D }, null, false)],
  ];
  const singles = full
    ? {
      brightness: [100, 40, -60, -100], contrast: [100, 50, -50, -100], highlights: [100, -100], shadows: [100, -100],
      whites: [100, -100], blacks: [100, -100], dehaze: [100, 30, -40, -100], vibrance: [100, -100],
      saturation: [100, -50, -100], skin: [100, 25, -100], fade: [100, 10],
      gsA: [100], gmA: [60], ghA: [100], temp: [2000], tint: [100], exposure: [3], structure: [100], clarity: [-100], iso: [6400],
    }
    : {
      brightness: [-60], contrast: [50, -100], highlights: [100], shadows: [-100], whites: [100], blacks: [-100],
      dehaze: [30, -40], vibrance: [100], saturation: [-50], skin: [100, -100], fade: [100], temp: [2000],
    };
  for (const [k, vals] of Object.entries(singles)) for (const v of vals) out.push([`manual ${k} ${v}`, one({ [k]: v })]);
  out.push(['grading with balance +100', one({ gsA: 50, gmA: 50, ghA: 50, gBal: 100, gsH: 0, gmH: 120, ghH: 240 })]);
  out.push(['grading with balance -100', one({ gsA: 70, ghA: 20, gBal: -100, gsH: 359, ghH: 180 })]);
  out.push(['grading, missing gBal', ctx(true, (() => { const m = { ...D, gmA: 80 }; delete m.gBal; return m; })())]);
  for (const k of full ? HSL_KEYS : ['red', 'aqua']) {
    out.push([`hsl hue ${k}`, one({ ['h_' + k]: 100 })]);
    out.push([`hsl sat ${k}`, one({ ['s_' + k]: -100 })]);
    out.push([`hsl lum ${k}`, one({ ['l_' + k]: 100 })]);
  }
  out.push(['hsl, missing keys', ctx(true, (() => { const m = { ...D, s_red: 80 }; delete m.h_blue; delete m.l_aqua; return m; })())]);
  const looks = full ? Object.keys(L) : ['portra400', 'trix400', 'polabw', 'lomopurple', 'club_neon', 'club_mono'];
  for (const id of looks) out.push([`look ${id}`, ctx(true, { ...D }, L[id])]);
  const combos = full
    ? ['portra400', 'velvia50', 'trix400', 'lomopurple', 'polaroid600', 'club_neon', 'club_mono', 'hz_airy', 'firma_true']
    : ['kodachrome64', 'trix400', 'club_neon'];
  for (const id of combos) {
    out.push([`every control + ${id}`, ctx(true, everyControl(D), L[id])]);
    out.push([`every control reversed + ${id}`, ctx(true, everyControl(D, -1), L[id])]);
  }
  const extreme = {};
  for (const k of Object.keys(D)) extreme[k] = 100;
  out.push(['every control at 100 + elitechrome', ctx(true, { ...D, ...extreme, temp: 12000, iso: 12800, gsH: 360, gmH: 0, ghH: 90 }, L.elitechrome)]);
  for (const k of Object.keys(D)) extreme[k] = -100;
  out.push(['every control at -100 + hz_moody', ctx(true, { ...D, ...extreme, temp: 2000, iso: 100, fade: 0, gsA: 0, gmA: 0, ghA: 0 }, L.hz_moody)]);
  return out;
}

module.exports = { benchProfiles, equalityProfiles, everyControl, looksById, HSL_KEYS };
