// Event looks (club, company party, wedding). Each row goes through `sig`, which supplies the
// event defaults and keeps the skin bands unless the row names them itself.

import { FD } from './films.js';

export const SKIN = {
  orange: [-7, 0.9, 0.045],
  red: [-3, 0.97, 0.01],
};

export function sig(row) {
  return Object.assign(
    {},
    FD,
    { iso: 200, hal: 0.03, hiDesat: 0.22, shDesat: 0.08 },
    row,
    { bands: Object.assign({}, SKIN, row.bands) },
  );
}

// Each area begins with its signature look, which a change of area selects.
export const AREA_LOOKS = {
  club: [
    { id: 'club_sig', name: 'Zandor Club', sub: 'Signature', iso: 400, gamma: [1.05, 1.03, 1.07], contrast: 1.38, sat: 1.1, bands: { blue: [10, 1.2, 0], purple: [0, 1.25, 0.02], magenta: [0, 1.2, 0.02], green: [22, 0.7, -0.03] }, sh: [-0.005, -0.01, 0.03], hi: [0.02, 0, 0.02], hal: 0.12, bloom: 0.25 },
    { id: 'club_neon', name: 'Neon Purple', sub: 'Magenta & Cyan', iso: 400, gamma: [1.04, 1, 1.08], contrast: 1.32, sat: 1.22, bands: { blue: [14, 1.3, 0.02], cyan: [-6, 1.2, 0], purple: [0, 1.35, 0.03], magenta: [0, 1.3, 0.03], green: [28, 0.6, -0.04] }, sh: [0.02, -0.02, 0.05], hi: [0.03, -0.01, 0.03], hal: 0.15, bloom: 0.35 },
    { id: 'club_flash', name: 'Flash Night', sub: 'Direktblitz', iso: 400, gamma: [1.1, 1.09, 1.1], contrast: 1.32, sat: 1.02, hiDesat: 0.3, sh: [0, 0, 0.02], bloom: 0.1 },
    { id: 'club_flashfilm', name: 'Flash Film', sub: 'Blitz + Filmkorn', iso: 800, gamma: [1.06, 1.04, 1], gain: [1.03, 1, 0.93], contrast: 1.34, sat: 1.05, hiDesat: 0.25, fade: 0.015, sh: [0.01, 0, -0.005], hi: [0.02, 0.01, -0.015], bloom: 0.15 },
    { id: 'club_clean', name: 'Neon Clean', sub: 'Haut neutralisiert', iso: 400, gamma: [1.05, 1.04, 1.05], contrast: 1.3, sat: 1.05, bands: { orange: [-5, 0.82, 0.05], red: [-2, 0.9, 0.02], magenta: [12, 0.75, 0], purple: [0, 1.1, 0], cyan: [0, 1.05, 0] }, bloom: 0.15 },
    { id: 'club_cross', name: 'Cross Process', sub: 'Teal & Orange', iso: 400, gamma: [1.03, 1.02, 1.02], contrast: 1.4, sat: 1.12, bands: { blue: [-14, 1.15, 0], cyan: [0, 1.15, 0], green: [25, 0.8, 0] }, sh: [-0.04, 0.01, 0.05], hi: [0.05, 0.015, -0.03], bloom: 0.2 },
    { id: 'club_warm', name: 'Golden Bar', sub: 'Warm & tief', iso: 400, gamma: [1.06, 1.02, 0.95], gain: [1.03, 0.99, 0.9], contrast: 1.36, sat: 1.08, sh: [0.01, 0, -0.01], hi: [0.03, 0.01, -0.02], bloom: 0.25 },
    { id: 'club_mono', name: 'Club Mono', sub: 'S/W hart', iso: 800, gamma: [1.04, 1.04, 1.04], contrast: 1.45, bw: [0.32, 0.58, 0.1], bloom: 0.15 },
  ].map((row) => sig(row)),
  firma: [
    { id: 'firma_sig', name: 'Zandor Corporate', sub: 'Signature', lift: [0.01, 0.01, 0.01], gamma: [1.1, 1.09, 1.1], contrast: 1.24, sat: 1.02, bands: { green: [-5, 0.9, 0] }, sh: [-0.005, 0, 0.01], hi: [0.01, 0, 0.01] },
    { id: 'firma_bright', name: 'Clean Bright', sub: 'High Key', gamma: [1.17, 1.16, 1.17], contrast: 1.16, sat: 0.96, hiDesat: 0.28 },
    { id: 'firma_true', name: 'True Color', sub: 'Natürlich, reines Weiß', gamma: [1.06, 1.06, 1.06], contrast: 1.14, sat: 1.06, hiDesat: 0.4, bands: { orange: [-4, 0.95, 0.03] } },
    { id: 'firma_bold', name: 'Bold Corporate', sub: 'Knackig, Markenblau', gamma: [1.05, 1.04, 1.06], contrast: 1.38, sat: 1.1, bands: { blue: [0, 1.2, -0.02], cyan: [-4, 1.1, 0] }, sh: [-0.01, 0, 0.02] },
    { id: 'firma_warm', name: 'Warm Evening', sub: 'Abendlicht', gamma: [1.08, 1.05, 1], gain: [1.03, 1, 0.94], contrast: 1.22, sat: 1.05, hi: [0.02, 0.01, -0.01] },
    { id: 'firma_cine', name: 'Leica Rich', sub: 'Satt & tief', gamma: [1.02, 1, 1], contrast: 1.34, sat: 1.06, bands: { red: [-3, 1.1, -0.01], blue: [4, 0.9, -0.02] }, sh: [0, 0, 0.01] },
    { id: 'firma_mono', name: 'Business Mono', sub: 'S/W klar', gamma: [1.08, 1.08, 1.08], contrast: 1.3, bw: [0.3, 0.6, 0.1] },
  ].map((row) => sig(row)),
  hochzeit: [
    { id: 'hz_sig', name: 'Zandor Wedding', sub: 'Signature', lift: [0.02, 0.02, 0.02], gamma: [1.15, 1.13, 1.13], contrast: 1.2, sat: 0.95, hiDesat: 0.32, fade: 0.012, bands: { green: [-12, 0.75, 0.02], yellow: [-4, 0.9, 0.02] }, hi: [0.015, 0, 0.01], bloom: 0.15 },
    { id: 'hz_airy', name: 'Bright & Airy', sub: 'Pastell, Mint-Grün', lift: [0.05, 0.05, 0.055], gamma: [1.18, 1.17, 1.18], gain: [0.99, 1, 1.01], contrast: 1.08, sat: 0.84, hiDesat: 0.4, fade: 0.03, bands: { green: [18, 0.6, 0.05], yellow: [-6, 0.8, 0.03], orange: [-6, 0.88, 0.05] }, bloom: 0.2 },
    { id: 'hz_moody', name: 'Dark & Moody', sub: 'Tiefe Schatten, erdig', gamma: [0.95, 0.94, 0.94], contrast: 1.42, sat: 0.82, hiDesat: 0.3, bands: { green: [-18, 0.65, -0.05], blue: [6, 0.85, -0.05], orange: [-6, 0.95, 0.03] }, sh: [0, 0.005, 0.012], hi: [0.015, 0.005, -0.005] },
    { id: 'hz_true', name: 'True Color', sub: 'Natürlich, weißes Kleid', gamma: [1.07, 1.07, 1.07], contrast: 1.14, sat: 1.05, hiDesat: 0.45, bands: { orange: [-4, 0.95, 0.035] } },
    { id: 'hz_film', name: 'Film Wedding', sub: 'Cremig, Portra-Gefühl', iso: 400, lift: [0.035, 0.03, 0.03], gamma: [1.1, 1.07, 1.02], contrast: 1.05, sat: 0.88, hiDesat: 0.35, fade: 0.03, bands: { orange: [-6, 0.92, 0.05], green: [-10, 0.75, 0.02] }, sh: [0, 0.005, 0.012], hi: [0.02, 0.005, 0], bloom: 0.15 },
    { id: 'hz_golden', name: 'Golden Hour', sub: 'Warm', gamma: [1.12, 1.08, 1], gain: [1.05, 1, 0.9], contrast: 1.22, sat: 1.05, hi: [0.02, 0.01, -0.02], bloom: 0.25 },
    { id: 'hz_arri', name: 'ARRI Soft', sub: 'Kino, natürlich', gamma: [1.08, 1.07, 1.07], contrast: 1.14, sat: 0.9, hiDesat: 0.4, sh: [-0.01, 0.005, 0.015], hi: [0.015, 0.005, 0], bloom: 0.12 },
    { id: 'hz_mono', name: 'Classic Mono', sub: 'S/W weich', gamma: [1.1, 1.1, 1.1], contrast: 1.2, bw: [0.3, 0.6, 0.1], bloom: 0.15 },
  ].map((row) => sig(row)),
};
