// Camera simulation tables. Row 0 of each table (id "none") is the neutral row and the
// fallback of every lookup. Ids are texts, also the all-digit format ids, compared exactly.

// Film formats. An absent `zoom` or `frame` means none.
export const FORMATS2 = [
  { id: 'none', name: 'Ohne', sub: 'Original', a: 0, grain: 1, gsize: 1, soft: 0, vig: 0, hal: 0, weave: 0 },
  { id: '8mm', name: 'Normal 8', sub: '4,8 × 3,5 mm', a: 1.37, grain: 2.3, gsize: 2.8, soft: 0.42, vig: 0.45, hal: 0.28, weave: 1 },
  { id: 'super8', name: 'Super 8', sub: '5,8 × 4,0 mm', a: 1.36, grain: 1.9, gsize: 2.3, soft: 0.32, vig: 0.38, hal: 0.24, weave: 0.8 },
  { id: '16mm', name: '16 mm', sub: '10,3 × 7,5 mm', a: 1.37, grain: 1.45, gsize: 1.7, soft: 0.16, vig: 0.22, hal: 0.16, weave: 0.4 },
  { id: 'super16', name: 'Super 16', sub: '12,5 × 7,4 mm', a: 1.66, grain: 1.3, gsize: 1.55, soft: 0.12, vig: 0.16, hal: 0.14, weave: 0.3 },
  { id: 'half', name: 'Halbformat', sub: '18 × 24 mm', a: 4 / 3, grain: 1.3, gsize: 1.4, soft: 0.1, vig: 0.18, hal: 0.1, weave: 0 },
  { id: '35mm', name: 'Kleinbild', sub: '36 × 24 mm', a: 1.5, grain: 1, gsize: 1, soft: 0.04, vig: 0.1, hal: 0.1, weave: 0 },
  { id: 'apsc', name: 'APS-C', sub: '23,6 × 15,7', a: 1.5, grain: 0.95, gsize: 0.95, soft: 0.03, vig: 0.06, hal: 0.06, weave: 0, zoom: 1.12 },
  { id: '645', name: '6 × 4,5', sub: 'Mittelformat', a: 4 / 3, grain: 0.7, gsize: 0.8, soft: 0, vig: 0.08, hal: 0.07, weave: 0 },
  { id: '66', name: '6 × 6', sub: 'Mittelformat', a: 1, grain: 0.62, gsize: 0.75, soft: 0, vig: 0.12, hal: 0.07, weave: 0 },
  { id: '67', name: '6 × 7', sub: 'Mittelformat', a: 1.24, grain: 0.55, gsize: 0.7, soft: 0, vig: 0.1, hal: 0.06, weave: 0 },
  { id: '69', name: '6 × 9', sub: 'Mittelformat', a: 1.5, grain: 0.5, gsize: 0.65, soft: 0, vig: 0.08, hal: 0.06, weave: 0 },
  { id: '4x5', name: 'Großformat', sub: '4 × 5 Zoll', a: 1.25, grain: 0.3, gsize: 0.5, soft: 0, vig: 0.12, hal: 0.05, weave: 0 },
  { id: 'polaroid', name: 'Polaroid', sub: '79 × 79 mm', a: 1, grain: 0.5, gsize: 0.9, soft: 0.22, vig: 0.22, hal: 0.1, weave: 0, frame: 'polaroid' },
  { id: 'instaxmini', name: 'Instax Mini', sub: '46 × 62 mm', a: 62 / 46, grain: 0.6, gsize: 0.9, soft: 0.18, vig: 0.18, hal: 0.08, weave: 0, frame: 'instax' },
  { id: 'instaxwide', name: 'Instax Wide', sub: '99 × 62 mm', a: 99 / 62, grain: 0.6, gsize: 0.9, soft: 0.16, vig: 0.16, hal: 0.08, weave: 0, frame: 'instax' },
];

export const LENSES2 = [
  { id: 'none', name: 'Ohne', sub: '', k: 0, zoom: 1, edge: 0, vig: 0 },
  { id: 'fisheye', name: 'Fischauge', sub: '8 mm', k: 0.42, zoom: 1, edge: 0.1, vig: 0.45 },
  { id: 'uwide', name: 'Ultraweit', sub: '14 mm', k: 0.12, zoom: 1, edge: 0.08, vig: 0.22 },
  { id: 'wide', name: 'Weitwinkel', sub: '24 mm', k: 0.07, zoom: 1, edge: 0.05, vig: 0.14 },
  { id: 'l28', name: 'Weitwinkel', sub: '28 mm', k: 0.05, zoom: 1, edge: 0.04, vig: 0.12 },
  { id: 'l35', name: 'Reportage', sub: '35 mm', k: 0.03, zoom: 1, edge: 0.03, vig: 0.1 },
  { id: 'normal', name: 'Normal', sub: '50 mm', k: 0, zoom: 1, edge: 0.05, vig: 0.06 },
  { id: 'tele', name: 'Porträt', sub: '85 mm', k: -0.01, zoom: 1.08, edge: 0.22, vig: 0.08 },
  { id: 'l135', name: 'Tele', sub: '135 mm', k: -0.02, zoom: 1.18, edge: 0.3, vig: 0.06 },
  { id: 'macro', name: 'Makro', sub: '100 mm', k: 0, zoom: 1.28, edge: 0.75, vig: 0.12 },
  { id: 'helios', name: 'Helios 44', sub: '58 mm · Swirl', k: 0, zoom: 1.04, edge: 0.6, vig: 0.25 },
  { id: 'plastic', name: 'Plastiklinse', sub: 'Holga · Lomo', k: 0.03, zoom: 1.02, edge: 0.85, vig: 0.55 },
];

// Camera presets. An absent `format`, `lens` or `film` means the preset names none;
// an absent `vig`, `soft` or `leak` counts as 0.
export const CAMERAS = [
  { id: 'none', name: 'Ohne Kamera', sub: '' },
  { id: 'leicam6', name: 'Leica M6', sub: '1984 · Kleinbild', format: '35mm', lens: 'l35', film: 'trix400' },
  { id: 'contaxt2', name: 'Contax T2', sub: '1990 · Kompakt', format: '35mm', lens: 'l35', film: 'portra400' },
  { id: 'mju2', name: 'Olympus mju-II', sub: '1997 · Kompakt', format: '35mm', lens: 'l35', film: 'superia400', vig: 0.08 },
  { id: 'yashicat4', name: 'Yashica T4', sub: '1990 · Kompakt', format: '35mm', lens: 'l35', film: 'ultramax400' },
  { id: 'canonae1', name: 'Canon AE-1', sub: '1976 · Spiegelreflex', format: '35mm', lens: 'normal', film: 'gold200' },
  { id: 'nikonfm2', name: 'Nikon FM2', sub: '1982 · Spiegelreflex', format: '35mm', lens: 'normal', film: 'ektar100' },
  { id: 'pentaxk1000', name: 'Pentax K1000', sub: '1976 · Spiegelreflex', format: '35mm', lens: 'normal', film: 'colorplus200' },
  { id: 'zenit', name: 'Zenit-E', sub: '1965 · Spiegelreflex', format: '35mm', lens: 'helios', film: 'fomapan400' },
  { id: 'penf', name: 'Olympus Pen F', sub: '1963 · Halbformat', format: 'half', lens: 'l35', film: 'hp5' },
  { id: 'lomolca', name: 'Lomo LC-A', sub: '1984 · Kult-Kompakt', format: '35mm', lens: 'l35', film: 'lomo800', vig: 0.3, leak: 0.2 },
  { id: 'funsaver', name: 'Kodak FunSaver', sub: 'Einwegkamera', format: '35mm', lens: 'plastic', film: 'ultramax400', soft: 0.08, leak: 0.12 },
  { id: 'fujix100', name: 'Fujifilm X100', sub: 'Digital · Film-Look', format: 'apsc', lens: 'l35', film: 'classicchrome' },
  { id: 'hasselblad', name: 'Hasselblad 500C/M', sub: '1970 · 6 × 6', format: '66', lens: 'normal', film: 'portra400' },
  { id: 'rollei', name: 'Rolleiflex 2.8F', sub: '1960 · 6 × 6', format: '66', lens: 'normal', film: 'trix400' },
  { id: 'mamiya7', name: 'Mamiya 7', sub: '1995 · 6 × 7', format: '67', lens: 'normal', film: 'ektar100' },
  { id: 'pentax67', name: 'Pentax 67', sub: '1969 · 6 × 7', format: '67', lens: 'tele', film: 'portra160' },
  { id: 'fujigw690', name: 'Fuji GW690', sub: '1978 · 6 × 9', format: '69', lens: 'normal', film: 'pro400h' },
  { id: 'holga', name: 'Holga 120N', sub: '1982 · Plastik 6 × 6', format: '66', lens: 'plastic', film: 'portra800', leak: 0.45 },
  { id: 'graflex', name: 'Graflex Speed Graphic', sub: '1912 · 4 × 5', format: '4x5', lens: 'normal', film: 'hp5' },
  { id: 'sx70', name: 'Polaroid SX-70', sub: '1972 · Sofortbild', format: 'polaroid', lens: 'normal', film: 'polaroid600' },
  { id: 'polaroid600', name: 'Polaroid OneStep', sub: '1981 · Sofortbild', format: 'polaroid', lens: 'l35', film: 'polaroid600', soft: 0.05 },
  { id: 'instaxmini', name: 'Instax Mini', sub: 'Sofortbild', format: 'instaxmini', lens: 'normal', film: 'instax' },
  { id: 'instaxwide', name: 'Instax Wide', sub: 'Sofortbild', format: 'instaxwide', lens: 'l35', film: 'instax' },
  { id: 'eumig8', name: 'Eumig 8 mm', sub: '1955 · Normal 8', format: '8mm', lens: 'normal', film: 'kodachrome64' },
  { id: 'canon514', name: 'Canon 514XL', sub: '1975 · Super 8', format: 'super8', lens: 'wide', film: 'e100' },
  { id: 'bolex', name: 'Bolex H16', sub: '1935 · 16 mm', format: '16mm', lens: 'normal', film: 'vision250d' },
  { id: 'krasno', name: 'Krasnogorsk-3', sub: '1971 · 16 mm', format: '16mm', lens: 'helios', film: 'doublex' },
  { id: 'arrisr3', name: 'Arri SR3', sub: '1992 · Super 16', format: 'super16', lens: 'normal', film: 'vision500t' },
  { id: 'panavision', name: 'Panavision 35', sub: 'Kino · 35 mm', format: '35mm', lens: 'tele', film: 'vision50d' },
];

// Format ids of an earlier, smaller format list that stored settings may still hold.
export const OLD_FORMAT = { medium: '645', full: '35mm' };

function rowById(table, id) {
  return table.find((row) => row.id === id) || table[0];
}

export function fmtById(id) {
  return rowById(FORMATS2, Object.hasOwn(OLD_FORMAT, id) ? OLD_FORMAT[id] : id);
}

export function lensById(id) {
  return rowById(LENSES2, id);
}

export function camById(id) {
  return rowById(CAMERAS, id);
}
