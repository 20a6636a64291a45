// toWav in Chromium on clips made by ffmpeg: header fields, frame counts at another rate,
// mono kept mono, 5.1 mixed down to two channels, a clip without sound refused, and every
// audio context closed again.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { serve, launch } from './harness.js';
import { injectModules } from '../fixtures/inject.js';

// Every audio context the module makes is kept, to check that each was closed.
const PRELUDE = `
const CONTEXTS = window.CONTEXTS = [];
class AudioContext extends window.AudioContext {
  constructor(...a) { super(...a); CONTEXTS.push(this); }
}
`;

// One second of a 440 Hz tone at 48 kHz, at a level of its own in each channel.
const tone = (levels, layout) => ['-f', 'lavfi', '-i',
  `aevalsrc=${levels.map((l) => `${l}*sin(2*PI*440*t)`).join('|')}:s=48000:d=1:channel_layout=${layout}`];
const CLIPS = {
  stereo: tone([0.1, 0.2], 'stereo'),
  mono: tone([0.15], 'mono'),
  surround: tone([0.1, 0.2, 0.1, 0.3, 0.1, 0.1], '5.1'), // FL FR FC LFE BL BR
  silent: [],
};

let server, browser, page, dir;
test.before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-wav-'));
  for (const [name, audio] of Object.entries(CLIPS)) {
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=160x120:rate=30:duration=1', ...audio,
      '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-b:a', '256k', path.join(dir, name + '.mp4')]);
  }
  server = await serve(dir);
  browser = await launch();
  page = await browser.context.newPage();
  await page.goto(server.origin + '/__blank');
  await injectModules(page, ['export/wav/encode.js', 'export/wav/to-wav.js'], PRELUDE);
});
test.after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// toWav on a served clip, given as a Blob; the WAV's header fields and each channel's level.
function wavOf(clip, rate, bits) {
  return page.evaluate(async ([clip, rate, bits]) => {
    const { toWav } = window.__lab;
    const { CONTEXTS } = window;
    const file = await (await fetch('/' + clip + '.mp4')).blob();
    const before = CONTEXTS.length;
    let out, error;
    try {
      out = await toWav(file, rate, bits);
    } catch (e) {
      error = String(e && e.name);
    }
    const contexts = CONTEXTS.slice(before).map((c) => c.state);
    if (!out) return { error, contexts };
    const dv = new DataView(await out.arrayBuffer());
    const ch = dv.getUint16(22, true);
    const bps = bits === 32 ? 4 : bits / 8;
    const frames = dv.getUint32(40, true) / (ch * bps);
    // Each channel's level (peak of a sine: RMS × √2) away from the clip's ends, from 16-bit samples.
    const levels = [0, 0].slice(0, ch);
    const from = Math.floor(frames * 0.1), to = Math.floor(frames * 0.9);
    if (bits === 16) {
      for (let i = from * ch; i < to * ch; i++) levels[i % ch] += (dv.getInt16(44 + i * 2, true) / 32767) ** 2;
      levels.forEach((v, c) => (levels[c] = Math.sqrt((2 * v) / (to - from))));
    }
    return {
      type: out.type,
      size: out.size,
      head: [dv.getUint32(4, true), dv.getUint16(20, true), ch, dv.getUint32(24, true), dv.getUint32(28, true),
        dv.getUint16(32, true), dv.getUint16(34, true)],
      frames,
      levels,
      contexts,
    };
  }, [clip, rate, bits]);
}

test('header fields, channels and frame counts of clips with sound', async () => {
  const at48 = await wavOf('stereo', 48000, 16);
  for (const [clip, rate, bits, ch, format] of [
    ['stereo', 48000, 24, 2, 1],
    ['stereo', 96000, 32, 2, 3],
    ['mono', 44100, 16, 1, 1],
    ['surround', 48000, 16, 2, 1],
  ]) {
    const w = await wavOf(clip, rate, bits);
    const bps = bits === 32 ? 4 : bits / 8;
    const D = w.frames * ch * bps;
    assert.deepEqual([w.type, w.size, w.head, w.contexts], ['audio/wav', 44 + D, [36 + D, format, ch, rate, rate * ch * bps, ch * bps, bits], ['closed']],
      `${clip} ${rate} ${bits}`);
    // One second of sound, whatever rate the platform decoded it at, rounded up.
    assert.ok(w.frames >= rate * 0.999 && w.frames <= rate, `${clip} ${rate}: ${w.frames} frames`);
    if (rate === 96000) assert.ok(w.frames === 2 * at48.frames || w.frames === 2 * at48.frames - 1, `${w.frames} vs ${at48.frames} at 48 kHz`);
  }
  // Each channel's level survives in order; the 5.1 mix folds centre and the surround side
  // into each front side at 0.7071 and drops the LFE: 0.1 + 0.7071 × 0.2, 0.2 + 0.7071 × 0.2.
  const near = (got, want) => got.length === want.length && got.every((p, i) => Math.abs(p - want[i]) < want[i] * 0.08);
  const mono = await wavOf('mono', 44100, 16);
  const mixed = await wavOf('surround', 48000, 16);
  for (const [name, got, want] of [['stereo', at48.levels, [0.1, 0.2]], ['mono', mono.levels, [0.15]], ['5.1', mixed.levels, [0.2414, 0.3414]]]) {
    assert.ok(near(got, want), `${name}: levels ${got}, want ${want}`);
  }
});

test('a clip without sound is refused, and its context is still closed', async () => {
  const w = await wavOf('silent', 48000, 16);
  assert.deepEqual(w, { error: 'EncodingError', contexts: ['closed'] });
});
