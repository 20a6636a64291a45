// Look groups, the look lists shown as chips and the chip swatch.

import { AREA_LOOKS } from './area-looks.js';
import { FILMS } from './films.js';
import { clamp } from '../colour/helpers.js';
import { filmFn } from '../colour/model.js';

export const GROUPS = [
  { key: 'club', label: 'Club' },
  { key: 'firma', label: 'Firmenfeier' },
  { key: 'hochzeit', label: 'Hochzeit' },
  { key: 'analog', label: 'Analog' },
];

export const BRAND = { Kodak: 'Kodak ', Fujifilm: 'Fujifilm ' };

export const FILM_ORDER = ['Kodak', 'Fujifilm', 'Kino', 'Ilford & mehr', 'Sofortbild'];

// Skin, sky, dark grey, warm highlight.
const SWATCH_PROBES = [
  [0.86, 0.64, 0.52],
  [0.42, 0.6, 0.82],
  [0.2, 0.18, 0.22],
  [0.95, 0.9, 0.82],
];

export function filmName(f) {
  return (Object.hasOwn(BRAND, f.g) ? BRAND[f.g] : '') + f.name;
}

// A fresh array on every call; the entries share the catalogue's records.
// An unknown group has no looks.
export function lookList(group) {
  if (group === 'analog') {
    // Groups outside FILM_ORDER ("Neutral") are never listed; sort() is stable,
    // so films of one group keep their table order.
    return FILMS.filter((f) => FILM_ORDER.includes(f.g))
      .sort((a, b) => FILM_ORDER.indexOf(a.g) - FILM_ORDER.indexOf(b.g))
      .map((f) => ({ id: f.id, name: filmName(f), F: f }));
  }
  const looks = Object.hasOwn(AREA_LOOKS, group) ? AREA_LOOKS[group] : [];
  return looks.map((f) => ({ id: f.id, name: f.name, F: f }));
}

export function swatch(F) {
  const p = SWATCH_PROBES.map(([r, g, b]) =>
    filmFn(F, r, g, b).map((v) => Math.floor(clamp(v) * 255 + 0.5)).join(','));
  return `linear-gradient(115deg, rgb(${p[2]}) 0%, rgb(${p[0]}) 38%, rgb(${p[3]}) 62%, rgb(${p[1]}) 100%)`;
}
