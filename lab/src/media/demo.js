// The five demo pictures shown until the user loads material: painted by the page itself on
// 960 x 540 canvases, each with one or two cartoon mascots. Painting is seeded, so every start
// (and every call) gives the same pixels. Painters use fractions of w and h only.

import { ST } from '../engine/state.js';
import { finishStats, stats } from '../engine/stats.js';
import { scaled } from './files.js';
import { itemSummaries } from './loader.js';

const DEMO_W = 960;
const DEMO_H = 540;

export const DEMO_SCENES = [
  { name: 'Hochzeit_01', paint: drawPeople, v: { kind: 'hochzeit', px: 0.38, role: 'bride', ev: -0.7, seed: 8, second: { px: 0.64, role: 'groom', shell: '#35603a', seed: 12 } } },
  { name: 'Club_02', paint: drawPeople, v: { kind: 'club', px: 0.5, phones: true, shades: true, armUp: 1.6, ev: 0.4, seed: 1 } },
  { name: 'Gala_03', paint: drawPeople, v: { kind: 'firma', px: 0.5, role: 'boss', tie: '#1d2b45', glass: true, ev: -0.5, seed: 5, tint: '#ffd9b8' } },
  { name: 'Strand_04', paint: drawScene, v: { sky: ['#4a82c8', '#f4dcb8'], sun: [0.3, 0.25], hill: '#617582', sea: ['#2a6690', '#5590b0'], um: 0.62, k: 2, ev: 0.6 } },
  { name: 'Club_05', paint: drawPeople, v: { kind: 'club', px: 0.36, party: '#d946ef', glass: true, ev: -1.2, seed: 2, second: { px: 0.68, shades: true, party: null, glass: false, armUp: 1.4, seed: 9 } } },
];

// 32-bit generator with two multiply-xorshift words; state 0 would stick, so it becomes 1.
export function rng(seed) {
  let s = seed >>> 0 || 1;
  return function () {
    const x = s ^ (s >>> 15);
    const y = s ^ (s >>> 13);
    s = (Math.imul(x, 0x85ebca6b) ^ Math.imul(y, 0xc2b2ae35)) >>> 0;
    return s / 4294967296;
  };
}

function demoRound(x) {
  return Math.floor(x + 0.5);
}

// The figures of a scene: its own record, and a second one laid over it when it has one.
export function demoFigures(v) {
  return v.second ? [v, { ...v, ...v.second }] : [v];
}

function demoEllipse(ctx, x, y, rx, ry) {
  ctx.beginPath();
  ctx.ellipse(x, y, rx, ry, 0, 0, Math.PI * 2);
}

function demoDisc(ctx, x, y, r, fill) {
  ctx.beginPath();
  ctx.arc(x, y, r, 0, Math.PI * 2);
  ctx.fillStyle = fill;
  ctx.fill();
}

function demoPoly(ctx, pts) {
  ctx.beginPath();
  ctx.moveTo(pts[0][0], pts[0][1]);
  for (let i = 1; i < pts.length; i++) ctx.lineTo(pts[i][0], pts[i][1]);
}

function demoLinear(ctx, y0, y1, c0, c1) {
  const g = ctx.createLinearGradient(0, y0, 0, y1);
  g.addColorStop(0, c0);
  g.addColorStop(1, c1);
  return g;
}

// A scene's exposure shift (multiply to darken, screen to brighten) and colour tint.
export function expose(ctx, w, h, v) {
  if (v.ev) {
    const q = v.ev < 0 ? demoRound(255 * 2 ** (0.8 * v.ev)) : demoRound(255 * (1 - 2 ** (-0.7 * v.ev)));
    ctx.globalCompositeOperation = v.ev < 0 ? 'multiply' : 'screen';
    ctx.fillStyle = `rgb(${q},${q},${q})`;
    ctx.fillRect(0, 0, w, h);
  }
  if (v.tint) {
    ctx.globalCompositeOperation = 'multiply';
    ctx.fillStyle = v.tint;
    ctx.fillRect(0, 0, w, h);
  }
  ctx.globalCompositeOperation = 'source-over';
}

// A party scene: backdrop by kind, one or two figures, zoomed 1.15 about the centre.
export function drawPeople(ctx, w, h, v) {
  const S0 = Math.min(w, h);
  ctx.save();
  ctx.translate(w / 2, h / 2);
  ctx.scale(1.15, 1.15);
  ctx.translate(-w / 2, -h / 2);
  // Backdrops cover (-w, -h, 3w, 3h), well past what the zoom leaves visible.
  const BX = -w, BY = -h, BW = 3 * w, BH = 3 * h;

  if (v.kind === 'club') {
    ctx.fillStyle = demoLinear(ctx, 0, h, '#1b0d2e', '#060309');
    ctx.fillRect(BX, BY, BW, BH);
    for (const [x, y, c] of [[0.2, 0.1, 'rgba(255,40,190,.55)'], [0.8, 0.15, 'rgba(40,200,255,.5)'], [0.5, 0, 'rgba(150,80,255,.45)']]) {
      const g = ctx.createRadialGradient(x * w, y * h, 0, x * w, y * h, 0.7 * S0);
      g.addColorStop(0, c);
      g.addColorStop(1, 'rgba(0,0,0,0)');
      ctx.fillStyle = g;
      ctx.fillRect(BX, BY, BW, BH);
    }
    ctx.strokeStyle = 'rgba(205,205,225,.55)';
    ctx.lineWidth = 0.008 * S0;
    ctx.beginPath();
    for (const x of [0.08, 0.13, 0.87, 0.92]) {
      ctx.moveTo(x * w, -h);
      ctx.lineTo(x * w, 2 * h);
    }
    for (let k = 0; k < 12; k++) {
      const y = 0.05 + 0.08 * k;
      ctx.moveTo(0.08 * w, y * h);
      ctx.lineTo(0.13 * w, (y + 0.04) * h);
      ctx.moveTo(0.87 * w, y * h);
      ctx.lineTo(0.92 * w, (y + 0.04) * h);
    }
    ctx.stroke();
    ctx.shadowBlur = 0.04 * S0;
    ctx.shadowColor = 'rgba(255,60,200,1)';
    ctx.fillStyle = 'rgba(255,60,200,.9)';
    ctx.fillRect(0, 0.2 * h, w, 0.012 * h);
    ctx.shadowColor = 'rgba(60,220,255,1)';
    ctx.fillStyle = 'rgba(60,220,255,.9)';
    ctx.fillRect(0, 0.74 * h, w, 0.01 * h);
    ctx.shadowBlur = 0;
    ctx.shadowColor = 'rgba(0,0,0,0)';
  } else if (v.kind === 'firma') {
    ctx.fillStyle = demoLinear(ctx, 0, h, '#ded8cd', '#bdb5a8');
    ctx.fillRect(BX, BY, BW, BH);
    ctx.strokeStyle = '#fbfbfa';
    ctx.lineWidth = 0.018 * S0;
    for (const x of [0.04, 0.38, 0.72]) {
      const X = x * w, Y = 0.08 * h, W = 0.26 * w, H = 0.58 * h;
      ctx.fillStyle = '#eef3f6';
      ctx.fillRect(X, Y, W, H);
      ctx.strokeRect(X, Y, W, H);
      ctx.beginPath();
      ctx.moveTo(X + W / 2, Y);
      ctx.lineTo(X + W / 2, Y + H);
      ctx.moveTo(X, 0.37 * h);
      ctx.lineTo(X + W, 0.37 * h);
      ctx.stroke();
    }
    ctx.fillStyle = '#6d5a48';
    ctx.fillRect(BX, 0.78 * h, BW, 2 * h - 0.78 * h);
    for (const x of [0.15, 0.5, 0.85]) {
      const g = ctx.createRadialGradient(x * w, 0.02 * h, 0, x * w, 0.02 * h, 0.3 * S0);
      g.addColorStop(0, 'rgba(255,215,160,.6)');
      g.addColorStop(1, 'rgba(255,215,160,0)');
      ctx.fillStyle = g;
      ctx.fillRect(BX, BY, BW, BH);
    }
  } else if (v.kind === 'hochzeit') {
    ctx.fillStyle = demoLinear(ctx, 0, 0.62 * h, '#e9eef2', '#f4efe6');
    ctx.fillRect(BX, BY, BW, 0.62 * h - BY);
    ctx.fillStyle = demoLinear(ctx, 0.62 * h, h, '#8aa57a', '#5f7c52');
    ctx.fillRect(BX, 0.62 * h, BW, BY + BH - 0.62 * h);
    ctx.strokeStyle = '#4f6a45';
    ctx.lineWidth = 0.004 * S0;
    ctx.beginPath();
    ctx.moveTo(BX, 0.62 * h);
    ctx.lineTo(BX + BW, 0.62 * h);
    ctx.stroke();
    ctx.fillStyle = '#fbfaf6';
    ctx.fillRect(0.1 * w, 0.1 * h, 0.06 * w, 0.8 * h);
    ctx.fillRect(0.84 * w, 0.1 * h, 0.06 * w, 0.8 * h);
    ctx.strokeStyle = '#fbfaf6';
    ctx.lineWidth = 0.05 * S0;
    ctx.beginPath();
    ctx.arc(0.5 * w, 0.32 * h, 0.37 * w, 1.08 * Math.PI, 1.92 * Math.PI);
    ctx.stroke();
    for (let i = 0; i < 40; i++) {
      const R = rng(i + 3);
      const r = Math.floor(230 + R() * 25);
      const g = Math.floor(170 + R() * 40);
      const b = Math.floor(180 + R() * 30);
      const x = (0.08 + R() * 0.84) * w;
      const y = (0.06 + R() * 0.12) * h;
      const rad = (0.01 + R() * 0.012) * S0;
      demoDisc(ctx, x, y, rad, `rgba(${r},${g},${b},.8)`);
    }
  }

  for (const f of demoFigures(v)) drawZandor(ctx, w, h, f);
  ctx.restore();
  expose(ctx, w, h, v);
}

// The beach: sky, sun, hills, sea with glitter, sand, umbrella, towel and one small figure.
export function drawScene(ctx, w, h, v) {
  const hz = 0.56 * h;
  const k = v.k;
  ctx.fillStyle = demoLinear(ctx, 0, hz, v.sky[0], v.sky[1]);
  ctx.fillRect(0, 0, w, hz);

  const sx = v.sun[0] * w, sy = v.sun[1] * h;
  const sun = ctx.createRadialGradient(sx, sy, 0, sx, sy, 0.22 * w);
  sun.addColorStop(0, 'rgba(255,250,225,1)');
  sun.addColorStop(0.12, 'rgba(255,235,180,.95)');
  sun.addColorStop(0.4, 'rgba(255,200,140,.25)');
  sun.addColorStop(1, 'rgba(255,200,140,0)');
  ctx.fillStyle = sun;
  ctx.fillRect(0, 0, w, h);

  const far = [[0, hz]];
  for (let i = 0; i <= 10; i++) far.push([(w * i) / 10, hz - h * (0.05 + 0.04 * Math.sin(1.7 * i + k))]);
  far.push([w, hz]);
  demoPoly(ctx, far);
  ctx.closePath();
  ctx.fillStyle = v.hill;
  ctx.fill();
  const near = [[0, hz]];
  for (let i = 0; i <= 6; i++) near.push([(0.35 * w * i) / 6, hz - h * (0.015 + 0.012 * Math.sin(2.3 * i + k))]);
  near.push([0.35 * w, hz]);
  demoPoly(ctx, near);
  ctx.closePath();
  ctx.fillStyle = '#4f7a3a';
  ctx.fill();

  ctx.fillStyle = demoLinear(ctx, hz, 0.76 * h, v.sea[0], v.sea[1]);
  ctx.fillRect(0, hz, w, 0.2 * h);
  ctx.fillStyle = 'rgba(255,240,210,.35)';
  for (let i = 0; i < 14; i++) {
    ctx.fillRect(sx - 0.05 * w + Math.sin(3 * i) * 0.03 * w, hz + 0.012 * h * i + 0.01 * h, (0.1 - 0.004 * i) * w, 0.004 * h);
  }

  ctx.fillStyle = demoLinear(ctx, 0.76 * h, h, '#dcbf90', '#b48a5a');
  ctx.fillRect(0, 0.76 * h, w, 0.24 * h);

  const ux = v.um * w;
  ctx.fillStyle = '#5a4a3a';
  ctx.fillRect(ux - 0.004 * w, 0.6 * h, 0.008 * w, 0.3 * h);
  ctx.beginPath();
  ctx.moveTo(ux - 0.11 * w, 0.66 * h);
  ctx.quadraticCurveTo(ux, 0.5 * h, ux + 0.11 * w, 0.66 * h);
  ctx.fillStyle = '#d8343a';
  ctx.fill();
  ctx.beginPath();
  ctx.moveTo(ux - 0.035 * w, 0.655 * h);
  ctx.quadraticCurveTo(ux, 0.53 * h, ux + 0.035 * w, 0.655 * h);
  ctx.fillStyle = '#f4efe6';
  ctx.fill();

  // Towel 0.16w wide and 0.06h high, in five stripes across its width.
  for (let i = 0; i < 5; i++) {
    ctx.fillStyle = i % 2 ? '#f2f0ea' : '#2f6fb3';
    ctx.fillRect(ux - 0.02 * w + i * 0.032 * w, 0.86 * h, 0.032 * w, 0.06 * h);
  }

  drawZandor(ctx, w, h, { px: (ux + 0.06 * w) / w, scale: 0.42, by: 0.86, shades: true, glass: true, seed: 21 });
  expose(ctx, w, h, v);
}

// One mascot figure. Positions are relative to the body centre (cx, by) and head centre hy,
// in units of r; angles follow the canvas (clockwise on screen).
export function drawZandor(ctx, w, h, v) {
  const r = 0.1 * Math.min(w, h) * (v.scale ?? 1);
  const cx = v.px * w;
  const by = (v.by ?? 0.68) * h;
  const hy = by - 2.55 * r;
  const R = rng(v.seed ?? 7);
  const skin = v.skin ?? '#86b86a';
  const shell = v.shell ?? '#3f6b3a';
  const lineColour = 'rgba(255,255,255,.85)';
  ctx.save();
  ctx.lineJoin = 'round';
  ctx.lineCap = 'round';

  ctx.fillStyle = skin;
  for (const s of [-1, 1]) { demoEllipse(ctx, cx + s * 0.8 * r, by + 2.05 * r, 0.42 * r, 0.6 * r); ctx.fill(); }

  ctx.fillStyle = shell;
  demoEllipse(ctx, cx, by, 1.95 * r, 2.25 * r);
  ctx.fill();
  ctx.strokeStyle = '#5b8a4c';
  ctx.lineWidth = 0.12 * r;
  for (const s of [-1, 1]) { demoEllipse(ctx, cx + s * 1.55 * r, by, 0.35 * r, 1.4 * r); ctx.stroke(); }

  ctx.fillStyle = skin;
  for (const [s, a] of [[-1, -0.5], [1, 0.5 + (v.armUp || 0)]]) {
    ctx.save();
    ctx.translate(cx + s * 1.55 * r, by - 0.6 * r);
    ctx.rotate(a);
    demoEllipse(ctx, 0, 0.55 * r, 0.32 * r, 0.75 * r);
    ctx.fill();
    ctx.restore();
  }

  ctx.fillStyle = '#ecd99a';
  demoEllipse(ctx, cx, by + 0.1 * r, 1.35 * r, 1.9 * r);
  ctx.fill();
  ctx.strokeStyle = 'rgba(150,120,60,.45)';
  ctx.lineWidth = 0.07 * r;
  ctx.beginPath();
  for (const k of [-1.1, -0.35, 0.4, 1.15]) {
    const half = 1.15 * r * Math.sqrt(1 - (k / 2) ** 2);
    ctx.moveTo(cx - half, by + k * r);
    ctx.lineTo(cx + half, by + k * r);
  }
  ctx.moveTo(cx, by - 1.7 * r);
  ctx.lineTo(cx, by + 1.9 * r);
  ctx.stroke();

  if (v.role === 'bride') {
    ctx.fillStyle = '#5f8f4a';
    ctx.fillRect(cx + 0.15 * r, by + 0.2 * r, 0.12 * r, 0.9 * r);
    const cols = ['#f4b6c2', '#ffffff', '#f7d0d8', '#e88fa6'];
    for (let i = 0; i < 7; i++) {
      demoDisc(ctx, cx + 0.2 * r + Math.cos(i) * 0.32 * r, by + 0.1 * r + Math.sin(1.7 * i) * 0.22 * r, 0.2 * r, cols[i % 4]);
    }
  } else if (v.role === 'groom') {
    ctx.fillStyle = '#16161a';
    for (const s of [-1, 1]) {
      demoPoly(ctx, [[cx, by - 1.55 * r], [cx + s * 0.5 * r, by - 1.8 * r], [cx + s * 0.5 * r, by - 1.3 * r]]);
      ctx.closePath();
      ctx.fill();
    }
    demoDisc(ctx, cx, by - 1.55 * r, 0.13 * r, '#16161a');
  } else if (v.role === 'boss') {
    demoPoly(ctx, [[cx - 0.18 * r, by - 1.65 * r], [cx + 0.18 * r, by - 1.65 * r], [cx + 0.26 * r, by + 0.3 * r], [cx, by + 0.6 * r], [cx - 0.26 * r, by + 0.3 * r]]);
    ctx.closePath();
    ctx.fillStyle = v.tie ?? '#7a2734';
    ctx.fill();
  }

  if (v.glass) {
    const gx = cx + 2.05 * r, gy = by - 0.55 * r;
    ctx.strokeStyle = lineColour;
    ctx.lineWidth = 0.07 * r;
    demoPoly(ctx, [[gx - 0.22 * r, gy - 0.9 * r], [gx - 0.12 * r, gy - 0.1 * r], [gx + 0.12 * r, gy - 0.1 * r], [gx + 0.22 * r, gy - 0.9 * r]]);
    ctx.stroke();
    demoPoly(ctx, [[gx - 0.19 * r, gy - 0.65 * r], [gx - 0.13 * r, gy - 0.15 * r], [gx + 0.13 * r, gy - 0.15 * r], [gx + 0.19 * r, gy - 0.65 * r]]);
    ctx.closePath();
    ctx.fillStyle = 'rgba(240,200,90,.85)';
    ctx.fill();
    ctx.beginPath();
    ctx.moveTo(gx, gy - 0.1 * r);
    ctx.lineTo(gx, gy + 0.35 * r);
    ctx.moveTo(gx - 0.2 * r, gy + 0.35 * r);
    ctx.lineTo(gx + 0.2 * r, gy + 0.35 * r);
    ctx.stroke();
  }

  ctx.fillStyle = skin;
  ctx.fillRect(cx - 0.42 * r, hy + 0.6 * r, 0.84 * r, 0.8 * r);

  if (v.role === 'bride') {
    ctx.beginPath();
    ctx.moveTo(cx - 0.9 * r, hy - 0.5 * r);
    ctx.quadraticCurveTo(cx - 2.1 * r, hy + 1.8 * r, cx - 1.6 * r, by + 0.8 * r);
    ctx.lineTo(cx + 1.6 * r, by + 0.8 * r);
    ctx.quadraticCurveTo(cx + 2.1 * r, hy + 1.8 * r, cx + 0.9 * r, hy - 0.5 * r);
    ctx.fillStyle = 'rgba(255,255,255,.7)';
    ctx.fill();
  }

  const head = ctx.createRadialGradient(cx - 0.35 * r, hy - 0.4 * r, 0.1 * r, cx, hy, 1.25 * r);
  head.addColorStop(0, '#9fcf86');
  head.addColorStop(1, '#5f8f4a');
  ctx.fillStyle = head;
  demoEllipse(ctx, cx, hy, 1.1 * r, 1.0 * r);
  ctx.fill();

  for (let i = 0; i < 40; i++) {
    const a = R() * 7;
    const d = Math.sqrt(R()) * 0.85 * r;
    const rad = r * (0.03 + R() * 0.05);
    demoDisc(ctx, cx + Math.cos(a) * d, hy + Math.sin(a) * d * 0.9, rad, 'rgba(60,100,45,.18)');
  }

  ctx.fillStyle = 'rgba(240,140,150,.45)';
  for (const s of [-1, 1]) { demoEllipse(ctx, cx + s * 0.62 * r, hy + 0.32 * r, 0.2 * r, 0.12 * r); ctx.fill(); }

  if (v.shades) {
    ctx.fillStyle = '#111';
    for (const s of [-1, 1]) { demoEllipse(ctx, cx + s * 0.36 * r, hy - 0.08 * r, 0.3 * r, 0.22 * r); ctx.fill(); }
    ctx.fillRect(cx - 0.1 * r, hy - 0.14 * r, 0.2 * r, 0.06 * r);
  } else {
    for (const s of [-1, 1]) {
      demoDisc(ctx, cx + s * 0.36 * r, hy - 0.12 * r, 0.22 * r, '#ffffff');
      demoDisc(ctx, cx + s * 0.33 * r, hy - 0.08 * r, 0.11 * r, '#1b1b1b');
      demoDisc(ctx, cx + s * 0.3 * r, hy - 0.12 * r, 0.04 * r, '#ffffff');
    }
  }

  ctx.strokeStyle = '#2c4a22';
  ctx.lineWidth = 0.07 * r;
  ctx.beginPath();
  ctx.arc(cx, hy + 0.22 * r, 0.3 * r, 0.25, 2.9);
  ctx.stroke();

  if (v.role === 'bride') {
    const pts = [[cx - 0.5 * r, hy - 0.85 * r]];
    for (let i = 0; i <= 4; i++) pts.push([cx - 0.5 * r + i * 0.25 * r, i % 2 ? hy - 1.25 * r : hy - 0.95 * r]);
    pts.push([cx + 0.5 * r, hy - 0.85 * r]);
    demoPoly(ctx, pts);
    ctx.closePath();
    ctx.fillStyle = '#f3e6b0';
    ctx.fill();
  }
  if (v.role === 'groom') {
    ctx.fillStyle = '#16161a';
    ctx.fillRect(cx - 0.95 * r, hy - 0.95 * r, 1.9 * r, 0.16 * r);
    ctx.fillRect(cx - 0.6 * r, hy - 1.85 * r, 1.2 * r, 0.95 * r);
    ctx.fillStyle = '#6d28d9';
    ctx.fillRect(cx - 0.6 * r, hy - 1.07 * r, 1.2 * r, 0.13 * r);
  }
  if (v.phones) {
    ctx.strokeStyle = '#111';
    ctx.lineWidth = 0.2 * r;
    ctx.beginPath();
    ctx.arc(cx, hy + 0.05 * r, 1.12 * r, 1.08 * Math.PI, 1.92 * Math.PI);
    ctx.stroke();
    for (const s of [-1, 1]) {
      ctx.fillStyle = '#1a1a1a';
      demoEllipse(ctx, cx + s * 1.08 * r, hy + 0.12 * r, 0.24 * r, 0.36 * r);
      ctx.fill();
      ctx.fillStyle = '#9b78f2';
      demoEllipse(ctx, cx + s * 1.08 * r, hy + 0.12 * r, 0.1 * r, 0.18 * r);
      ctx.fill();
    }
  }
  if (v.party) {
    demoPoly(ctx, [[cx - 0.45 * r, hy - 0.8 * r], [cx + 0.1 * r, hy - 2 * r], [cx + 0.55 * r, hy - 0.75 * r]]);
    ctx.closePath();
    ctx.fillStyle = v.party;
    ctx.fill();
    demoDisc(ctx, cx + 0.1 * r, hy - 2 * r, 0.13 * r, '#ffffff');
  }
  ctx.restore();
}

// One scene painted on a fresh 960 x 540 canvas made for frequent read-back (it is measured).
export function demoCanvas(scene) {
  const c = document.createElement('canvas');
  c.width = DEMO_W;
  c.height = DEMO_H;
  const ctx = c.getContext('2d', { willReadFrequently: true });
  scene.paint(ctx, DEMO_W, DEMO_H, scene.v);
  return c;
}

// Replaces the batch with the five demo pictures, named for the current material, and
// reports them like a loaded batch.
export function loadDemo() {
  const mat = ZL.material();
  ST.demo = true;
  const items = DEMO_SCENES.map((scene, i) => {
    const full = demoCanvas(scene);
    return {
      id: 'd' + i,
      name: scene.name + (mat === 'video' ? '.mov' : '.arw'),
      kind: mat,
      demo: true,
      full,
      thumb: scaled(full, 480),
      info: { w: DEMO_W, h: DEMO_H },
      st: stats(full),
    };
  });
  ST.items = items;
  ST.origin = null;
  ST.bigCache = null;
  finishStats();
  ZL.onItems(itemSummaries(items));
}
