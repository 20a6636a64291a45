// Changes of the settings document that the controls make, apart from the page they are
// shown on: choices, slider values, resets, look stepping and the swipe sum.

import { camById } from '../../catalogue/cameras.js';
import { FILMS } from '../../catalogue/films.js';
import { lookList } from '../../catalogue/looks.js';
import { DEF_MAN } from '../../colour/model.js';
import { DEF, S } from '../settings.js';
import { send, setItems, setSel } from '../state.js';

// Choice values are texts, except these, which the export stores as numbers.
const NUMBER_PATHS = ['ex.abits', 'ex.arate', 'ex.pbits'];

// Sets the value at a dot-separated path of S, making missing records on the way.
export function setPath(path, v) {
  const keys = String(path).split('.');
  if (keys.some((k) => k === '__proto__' || k === 'constructor' || k === 'prototype')) return;
  let o = S;
  for (const k of keys.slice(0, -1)) {
    if (!Object.hasOwn(o, k) || o[k] === null || typeof o[k] !== 'object') o[k] = {};
    o = o[k];
  }
  o[keys[keys.length - 1]] = v;
}

// The value a slider at position pos stands for (the ISO slider is the exponent of 100 · 2^v).
export function sliderValue(k, pos) {
  return k === 'iso' ? 100 * 2 ** pos : pos;
}

export function choiceValue(path, text) {
  return NUMBER_PATHS.includes(path) ? Number(text) : text;
}

// Applies a choice of a segmented control or pill row. False when it changes nothing, so that
// nothing is saved, rebuilt or requested.
export function applyChoice(path, v) {
  switch (path) {
    case 'material':
      if (v === S.material) return false;
      S.material = v;
      setItems([]);
      setSel(null);
      send('clear');
      return true;
    case 'mode':
      S.mode = v;
      return true;
    case 'cam.camera': {
      S.cam.camera = v;
      const row = camById(v);
      if (row.format) S.cam.format = row.format;
      if (row.lens) S.cam.lens = row.lens;
      if (row.film && FILMS.some((f) => f.id === row.film)) S.look = { ...S.look, group: 'analog', id: row.film };
      return true;
    }
    case 'lookgroup': {
      const first = lookList(v)[0];
      S.look = { ...S.look, group: v, id: v === 'analog' ? 'portra400' : first ? first.id : 'none' };
      return true;
    }
    case 'ex.container':
      // ProRes goes into MOV only.
      if (String(S.ex.vcodec).startsWith('prores')) return false;
      setPath(path, v);
      return true;
    default:
      setPath(path, v);
      return true;
  }
}

// The id d steps away from the current look in "none" + the group's looks, wrapping at both
// ends; an id the list does not hold counts as "none".
export function nextLookId(d) {
  const ids = ['none', ...lookList(S.look.group).map((e) => e.id)];
  const at = Math.max(0, ids.indexOf(S.look.id));
  return ids[(at + d + ids.length) % ids.length];
}

// "Zurücksetzen" of the manual form: material, mode, automatic switches, overlay and export
// options stay.
export function resetManual() {
  S.man = { ...DEF_MAN };
  S.look = { group: S.look.group, id: 'none' };
  S.cam = { format: 'none', lens: 'none' };
  S.fx = { ...DEF.fx };
}

// The colour card's reset: the HSL values, colour grading and "Matt".
export function resetColours() {
  for (const k of Object.keys(DEF_MAN)) {
    if (/^(h_|s_|l_|g)/.test(k) || k === 'fade') S.man[k] = DEF_MAN[k];
  }
}

// Horizontal wheel deltas over the compare area add up to a look step. Returns +1 or -1 when
// the sum passes 60, else 0; events within 450 ms after a step are not counted.
export let swAcc = 0;
let swT = 0;
export function swipeStep(dx, now) {
  if (now - swT < 450) return 0;
  swAcc += dx;
  if (Math.abs(swAcc) <= 60) return 0;
  const d = swAcc > 0 ? 1 : -1;
  swAcc = 0;
  swT = now;
  return d;
}
