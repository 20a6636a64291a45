#!/usr/bin/env node
// Makes wordmark.png, the word mark the page embeds, from its drawing wordmark.svg: drawn by the
// system Chromium at 400 x 81 pixels and written as an indexed-colour PNG whose palette carries
// the transparency (each ink colour at 17 levels of coverage). Run it after changing the drawing:
//
//   node lab/page/make-wordmark.mjs

import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const W = 400;
const H = 81;
// The drawing's two inks: white, and the lilac of the last line.
const INKS = [[255, 255, 255], [0xd4, 0xb5, 0xfe]];
const LEVELS = 16;

async function draw(svg) {
  const { chromium } = createRequire(path.join(HERE, '..', '..', 'package.json'))('playwright-core');
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  try {
    const page = await browser.newPage();
    return await page.evaluate(async ({ url, w, h }) => {
      const img = new Image();
      img.src = url;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0, w, h);
      return Array.from(g.getImageData(0, 0, w, h).data);
    }, { url: `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`, w: W, h: H });
  } finally {
    await browser.close();
  }
}

// CRC-32 of PNG chunks (zlib.crc32 is missing from older Node 20 releases).
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

// RGBA pixels to an indexed PNG: entry 0 is clear, then each ink at coverage 1/16 ... 16/16.
function indexedPng(rgba, w, h) {
  const palette = [[0, 0, 0, 0]];
  for (const ink of INKS) for (let k = 1; k <= LEVELS; k++) palette.push([...ink, Math.min(255, k * 16)]);
  const rows = Buffer.alloc((w + 1) * h);
  for (let y = 0; y < h; y++) {
    rows[y * (w + 1)] = 0;
    for (let x = 0; x < w; x++) {
      const p = (y * w + x) * 4;
      const level = Math.round(rgba[p + 3] / 255 * LEVELS);
      let index = 0;
      if (level > 0) {
        const dist = (ink) => (ink[0] - rgba[p]) ** 2 + (ink[1] - rgba[p + 1]) ** 2 + (ink[2] - rgba[p + 2]) ** 2;
        const ink = dist(INKS[0]) <= dist(INKS[1]) ? 0 : 1;
        index = 1 + ink * LEVELS + (level - 1);
      }
      rows[y * (w + 1) + 1 + x] = index;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 3; // indexed colour
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('PLTE', Buffer.from(palette.flatMap((e) => e.slice(0, 3)))),
    chunk('tRNS', Buffer.from(palette.map((e) => e[3]))),
    chunk('IDAT', zlib.deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const svg = fs.readFileSync(path.join(HERE, 'wordmark.svg'), 'utf8');
const png = indexedPng(await draw(svg), W, H);
fs.writeFileSync(path.join(HERE, 'wordmark.png'), png);
console.log(`wrote lab/page/wordmark.png (${png.length} bytes)`);
