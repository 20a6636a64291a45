// The decoding export with stand-ins for WebCodecs: frames go to the encoder in presentation
// order with their own times, each once, the first as a key frame; every frame, decoder and
// encoder is released; and each wait that never ends (a silent decoder, an encoder flush or a
// configuration query that never answers) ends the clip with its own error, as does an encoder
// that fails mid-clip (with its message, not a later one).
import test from 'node:test';
import assert from 'node:assert/strict';
import { fresh } from '../bundle.js';

const later = (f) => setTimeout(f, 0);
const never = () => new Promise(() => {});

// mode: decoder 'silent'; flush 'hangs'; encoder 'fails' on its second frame; query 'hangs' or
// 'none' (no H.264 configuration).
// events: the codecs take their inputs a moment later and say so with dequeue events, as
// WebCodecs does; dec: limits for this run.
// sound: what clipSound gives (else the real one, which finds no sound track); full: the name
// of a file the disk has no room for.
function setup({ decoder = 'ok', flush = 'ok', encoder = 'ok', query = 'ok', sound = null, full = null, events = false, dec = {} } = {}) {
  const log = { encoded: [], keys: [], frames: 0, framesClosed: 0, made: 0, madeClosed: 0, codecsClosed: [], written: [] };
  // Outputs in presentation order, as a decoder does: a frame leaves once two later ones in
  // decode order have come, the rest at the flush. 'silent' takes chunks and gives nothing.
  class VideoDecoder {
    constructor({ output, error }) {
      Object.assign(this, { output, error, state: 'unconfigured', decodeQueueSize: 0, held: [] });
      if (events) this.ondequeue = null;
    }
    configure() { this.state = 'configured'; }
    decode(chunk) {
      if (decoder === 'silent') {
        this.decodeQueueSize++;
        return;
      }
      if (events) {
        this.decodeQueueSize++;
        later(() => {
          this.decodeQueueSize--;
          this.ondequeue();
          this.held.push(chunk.timestamp);
          if (this.held.length > 2) this.emit();
        });
        return;
      }
      this.held.push(chunk.timestamp);
      if (this.held.length > 2) later(() => this.emit());
    }
    emit() {
      this.held.sort((a, b) => a - b);
      const ts = this.held.shift();
      log.frames++;
      this.output({ timestamp: ts, displayWidth: 64, displayHeight: 36, close: () => log.framesClosed++ });
    }
    flush() {
      if (decoder === 'silent') return never();
      return new Promise((r) => later(() => {
        while (this.held.length) this.emit();
        r();
      }));
    }
    close() { this.state = 'closed'; log.codecsClosed.push('decoder'); }
  }
  class VideoEncoder {
    constructor({ output, error }) {
      Object.assign(this, { output, error, state: 'unconfigured', encodeQueueSize: 0, n: 0 });
      if (events) this.ondequeue = null;
    }
    configure(cfg) { this.state = 'configured'; log.cfg = cfg; }
    encode(vf, { keyFrame }) {
      if (encoder === 'fails' && ++this.n === 2) {
        later(() => this.error(new Error('Encoder kaputt')));
        this.state = 'closed';
        return;
      }
      if (this.state === 'closed') throw new Error('closed codec');
      log.encoded.push(vf.timestamp);
      log.keys.push(keyFrame);
      const first = log.encoded.length === 1;
      if (events) {
        this.encodeQueueSize++;
        later(() => {
          this.encodeQueueSize--;
          this.ondequeue();
        });
      }
      later(() => this.output({ byteLength: 3, timestamp: vf.timestamp, type: keyFrame ? 'key' : 'delta', copyTo(d) { d.set([1, 2, 3]); } },
        first ? { decoderConfig: { description: Uint8Array.from([1, 100, 0, 40]) } } : undefined));
    }
    flush() { return flush === 'hangs' ? never() : new Promise(later); }
    close() { this.state = 'closed'; log.codecsClosed.push('encoder'); }
  }
  class VideoFrame {
    constructor(src, { timestamp }) {
      Object.assign(this, { timestamp, codedWidth: src.width, codedHeight: src.height });
      log.made++;
    }
    close() { log.madeClosed++; }
  }
  class EncodedVideoChunk {
    constructor(o) { Object.assign(this, o); }
  }
  const more = sound ? { 'export/video/sound.js': { clipSound: async () => sound } } : {};
  const m = fresh(['export/video/decoded.js', 'export/video/limits.js'], { VideoDecoder, VideoEncoder, VideoFrame, EncodedVideoChunk }, {
    ...more,
    'engine/frame-planes.js': { frameReader: () => ({ read: async (f) => ({ width: f.displayWidth, height: f.displayHeight }) }) },
    'engine/frame-out.js': { gradedFrame: async (look, src, w, h, st, set, mode, ts) => new VideoFrame({ width: w, height: h }, { timestamp: ts }) },
    'export/target.js': {
      writeOut: async (tg, name) => {
        if (name === full) throw new Error('Kein Platz auf dem Gerät');
        log.written.push(name);
      },
    },
    'export/video/player.js': { copyBytes: (d) => Uint8Array.from(d), warmMedia() {} },
    'export/video/webcodecs.js': {
      h264Config: async (w, h) => (query === 'hangs' ? never() : query === 'none' ? null : { codec: 'avc1.640028', width: w, height: h }),
    },
  });
  Object.assign(m.DEC, { stallMs: 150, flushMs: 150, queryMs: 50, idlePoll: 2 }, dec);
  return { m, log };
}

// Six frames at 30 fps stored in decode order I P B B P B (presentation 0 3 1 2 5 4).
function movie() {
  const cts = [0, 3, 1, 2, 5, 4];
  const samples = cts.map((c, i) => ({ offset: i * 10, size: 10, dts: i, cts: c, dur: 1, key: i === 0 }));
  return { video: { codec: 'avc1.640028', width: 64, height: 36, timescale: 30, samples, edit: { delay: 0, start: 0, length: null }, rotation: 0 }, audio: null };
}

const clip = () => ({ name: 'clip.mp4', file: new Blob([new Uint8Array(60)]), st: {} });
const run = (m) => m.exportVideoDecoded(clip(), {}, { res: 'orig', acodec: 'aac' }, {}, () => {}, {}, movie(), { codec: 'avc1.640028' });

test('every frame once, in presentation order, with its own time; everything released', async () => {
  const { m, log } = setup();
  await run(m);
  assert.deepEqual(log.encoded, [0, 33333, 66667, 100000, 133333, 166667]);
  assert.deepEqual(log.keys, [true, false, false, false, false, false]);
  assert.deepEqual(log.cfg, { codec: 'avc1.640028', width: 64, height: 36 });
  assert.deepEqual(log.written, ['clip_ZandorLab.mp4']);
  assert.equal(log.framesClosed, log.frames);
  assert.equal(log.madeClosed, log.made);
  assert.deepEqual(log.codecsClosed.sort(), ['decoder', 'encoder']);
});

// With dequeue events nothing is looked at on a timer: a poll slower than the stall limit would
// end the clip as stalled. One chunk in the decoder at a time, which gives a frame only after
// two more have come: only its dequeue events let the export go on.
test('codecs with dequeue events: the waits end on their events, every frame once', async () => {
  const { m, log } = setup({ events: true, dec: { idlePoll: 1e9, decodeAhead: 1, encodeAhead: 0 } });
  await run(m);
  assert.deepEqual(log.encoded, [0, 33333, 66667, 100000, 133333, 166667]);
  assert.equal(log.framesClosed, log.frames);
  assert.equal(log.madeClosed, log.made);
  const silent = setup({ decoder: 'silent', events: true, dec: { idlePoll: 1e9 } });
  await assert.rejects(run(silent.m), (e) => /^Videodecoder antwortet nicht/.test(e.message));
});

test('waits that never end and a failing encoder end the clip with their own error', async () => {
  const cases = [
    { what: 'a decoder that never gives a frame', opts: { decoder: 'silent' }, msg: /^Videodecoder antwortet nicht/ },
    { what: 'an encoder flush that never answers', opts: { flush: 'hangs' }, msg: /^Encoder antwortet nicht/ },
    { what: 'an encoder query that never answers', opts: { query: 'hangs' }, msg: /^Encoder antwortet nicht/ },
    // The encoder's own (English) text stays the cause; the message says what failed.
    { what: 'an encoder that fails mid-clip', opts: { encoder: 'fails' }, msg: /^Der H\.264-Encoder kann dieses Bild nicht kodieren \(64 × 36 Pixel\)$/ },
  ];
  for (const c of cases) {
    const { m, log } = setup(c.opts);
    await assert.rejects(run(m), (e) => c.msg.test(e.message) || assert.fail(`${c.what}: ${e.message}`));
    assert.deepEqual(log.written, [], c.what);
    assert.equal(log.framesClosed, log.frames, `${c.what}: decoded frames closed`);
    assert.equal(log.madeClosed, log.made, `${c.what}: encoder frames closed`);
    assert.ok(log.codecsClosed.includes('decoder'), `${c.what}: decoder closed`);
  }
});

test('no H.264 configuration for the frame size: the caller records the clip instead', async () => {
  const { m } = setup({ query: 'none' });
  await assert.rejects(run(m), (e) => e instanceof m.NoH264Error);
});

test('a clip written without its sound or its WAV says why: a sound that could not be read, a WAV the disk has no room for', async () => {
  const wav = new Blob([new Uint8Array(44)]);
  const cases = [
    { what: 'nothing lacking', sound: { mux: null, wav: null, lost: null, wavLost: null }, written: ['clip_ZandorLab.mp4'], notes: [] },
    { what: 'sound and WAV lost', sound: { mux: null, wav: null, lost: 'Ton liegt außerhalb der Datei', wavLost: 'Ton liegt außerhalb der Datei' },
      written: ['clip_ZandorLab.mp4'], notes: [{ what: 'ohne Ton', why: 'Ton liegt außerhalb der Datei' }, { what: 'ohne WAV', why: 'Ton liegt außerhalb der Datei' }] },
    { what: 'the WAV does not fit on the disk', full: 'clip_ZandorLab.wav', sound: { mux: null, wav, lost: null, wavLost: null },
      written: ['clip_ZandorLab.mp4'], notes: [{ what: 'ohne WAV', why: 'Kein Platz auf dem Gerät' }] },
    { what: 'both written', sound: { mux: null, wav, lost: null, wavLost: null }, written: ['clip_ZandorLab.mp4', 'clip_ZandorLab.wav'], notes: [] },
  ];
  for (const c of cases) {
    const { m, log } = setup({ sound: c.sound, full: c.full });
    assert.deepEqual(await run(m), c.notes, c.what);
    assert.deepEqual(log.written, c.written, c.what);
  }
});
