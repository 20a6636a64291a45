// The video exporters with a fake player, encoder and recorder: which frames are encoded with
// which time and key flag, the encoder choice, the fall-back, a stalled or empty clip, the WAV
// beside it; and the encoder numbers as a table.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fresh } from '../bundle.js';

const plain = (x) => JSON.parse(JSON.stringify(x));
const tick = (ms = 1) => new Promise((r) => setTimeout(r, ms));

// A player that presents the given media times one by one once it plays, then ends (unless
// `stall`).
class FakeVideo {
  constructor(times, log, { stall = false } = {}) {
    Object.assign(this, { times, log, stall, videoWidth: 1920, videoHeight: 1080, duration: 3, currentTime: 0, paused: true, playbackRate: 1, style: {}, src: 'blob:clip', muted: false, on: {} });
  }
  addEventListener(n, f) { this.on[n] = f; }
  removeEventListener(n) { delete this.on[n]; }
  requestVideoFrameCallback(cb) { this.cb = cb; }
  pause() { this.paused = true; }
  remove() { this.log.removed++; }
  play() {
    this.paused = false;
    (async () => {
      for (let i = 0; i < this.times.length; i++) {
        await tick();
        const cb = this.cb;
        this.cb = null;
        this.currentTime = this.times[i];
        if (cb) cb(0, { mediaTime: this.times[i], presentedFrames: i + 1 });
      }
      await tick();
      if (!this.stall && this.on.ended) this.on.ended();
    })();
    return Promise.resolve();
  }
}

const never = () => new Promise(() => {});
// What a closed codec says when it is called, in WebKitGTK and Chromium alike.
const closedCodec = () => Object.assign(new Error("Cannot call 'encode' on a closed codec."), { name: 'InvalidStateError' });

// Options: times (media times the player presents), supported (H.264 profiles), noConfig (no
// decoder configuration), stall, wav ('blob', 'none', 'throw', 'hang'), recChunks, failAt
// (the video encoder fails after that many frames, as a real one does: later, by its error
// callback, and closed from then on), hang (waits that never answer: 'videoQuery',
// 'firstFlush', 'lastFlush', 'audioQuery', 'audioDecode', 'audioFlush'), sound (the page can
// encode sound: AudioEncoder, a decodable clip of `soundFrames` frames, and an audio context
// whose tracks the recorder gets), recStopAfter (ms until the recorder reports its stop).
function setup({
  times = [0, 1], supported = ['6400', '4d00', '4200'], noConfig = false, stall = false, wav = 'blob', recChunks = [],
  failAt = 0, hang = [], sound = false, soundFrames = 48000, recStopAfter = 1,
} = {}) {
  const log = {
    removed: 0, released: 0, encoded: [], configured: null, mux: null, written: [], shots: [], prog: [], warnings: [], toasts: [], rec: 0,
    encoders: [], audioEncoders: [], audioEncoded: 0, audioDataOpen: 0, tracks: [], contexts: [],
  };
  const hangs = new Set(hang);
  const track = (kind) => {
    const t = { kind, stopped: false, stop() { this.stopped = true; } };
    log.tracks.push(t);
    return t;
  };
  const outC = {
    width: 1920,
    height: 1080,
    captureStream: () => {
      const tracks = [track('video')];
      return { addTrack: (t) => tracks.push(t), getTracks: () => tracks.slice() };
    },
  };
  class VideoEncoder {
    static isConfigSupported(cfg) {
      if (hangs.has('videoQuery')) return never();
      return Promise.resolve({ supported: supported.includes(cfg.codec.slice(5, 9)) });
    }
    constructor({ output, error }) {
      Object.assign(this, { output, error, encodeQueueSize: 0, state: 'unconfigured', first: true, frames: 0, flushes: 0 });
      log.encoders.push(this);
    }
    configure(cfg) {
      log.configured = cfg;
      this.state = 'configured';
    }
    encode(frame, { keyFrame }) {
      if (this.state === 'closed') throw closedCodec();
      log.encoded.push([frame.timestamp, keyFrame]);
      if (++this.frames === failAt) {
        setTimeout(() => {
          this.state = 'closed';
          this.error(new Error('Encoder: zu wenig Speicher'));
        });
      }
      const meta = this.first && !noConfig ? { decoderConfig: { description: new Uint8Array([1, 100, 0, 40]).buffer } } : {};
      this.first = false;
      this.output({ byteLength: 2, timestamp: frame.timestamp, type: keyFrame ? 'key' : 'delta', copyTo: (b) => b.set([9, frame.timestamp % 256]) }, meta);
    }
    flush() {
      this.flushes++;
      if (this.state === 'closed') return Promise.reject(closedCodec());
      if (hangs.has(this.flushes === 1 ? 'firstFlush' : 'lastFlush')) return never();
      return Promise.resolve();
    }
    close() {
      this.state = 'closed';
    }
  }
  class AudioEncoder {
    static isConfigSupported() {
      return hangs.has('audioQuery') ? never() : Promise.resolve({ supported: true });
    }
    constructor({ output, error }) {
      // A full queue, so that the encoding loop yields after every chunk as a busy one does.
      Object.assign(this, { output, error, state: 'unconfigured', encodeQueueSize: 41, first: true });
      log.audioEncoders.push(this);
    }
    configure() { this.state = 'configured'; }
    encode() {
      if (this.state === 'closed') throw closedCodec();
      log.audioEncoded++;
      this.output({ byteLength: 1, copyTo: (b) => b.set([7]) }, this.first ? { decoderConfig: { description: new Uint8Array([0x11, 0x90]).buffer } } : {});
      this.first = false;
    }
    flush() {
      if (this.state === 'closed') return Promise.reject(closedCodec());
      return hangs.has('audioFlush') ? never() : Promise.resolve();
    }
    close() { this.state = 'closed'; }
  }
  class AudioData {
    constructor(init) {
      Object.assign(this, init);
      log.audioDataOpen++;
    }
    close() { log.audioDataOpen--; }
  }
  class OfflineAudioContext {
    decodeAudioData() {
      if (hangs.has('audioDecode')) return never();
      const ch = new Float32Array(soundFrames);
      return Promise.resolve({ length: soundFrames, numberOfChannels: 2, getChannelData: () => ch });
    }
  }
  class AudioContext {
    constructor() {
      if (!sound) throw new Error('kein Ton');
      this.closed = false;
      log.contexts.push(this);
    }
    createMediaStreamDestination() {
      const t = track('audio');
      return { stream: { getAudioTracks: () => [t], getTracks: () => [t] } };
    }
    createMediaElementSource() { return { connect() {} }; }
    resume() { return Promise.resolve(); }
    close() {
      this.closed = true;
      return Promise.resolve();
    }
  }
  class MediaRecorder {
    static isTypeSupported(m) { return m === 'video/webm'; }
    constructor(stream, opts) {
      log.recOpts = opts;
      this.state = 'inactive';
    }
    start() { this.state = 'recording'; }
    stop() {
      if (this.state === 'inactive') return;
      this.state = 'inactive';
      // The last data comes with the stop, however late that is.
      setTimeout(() => {
        for (const c of recChunks) this.ondataavailable({ data: c });
        this.onstop();
      }, recStopAfter);
    }
  }
  let video;
  const globals = {
    document: { body: { appendChild: (v) => { v.attached = true; } }, createElement: () => ({ canPlayType: () => 'maybe' }) },
    console: { warn: (...a) => log.warnings.push(a.map(String).join(' ')), error() {} },
    setTimeout, clearTimeout, setInterval, clearInterval, performance,
    requestAnimationFrame: (f) => setTimeout(f, 1),
    VideoEncoder,
    VideoFrame: class { constructor(c, { timestamp }) { this.timestamp = timestamp; } close() {} },
    MediaRecorder,
    AudioContext,
    Blob: class { constructor(parts, { type }) { this.size = parts.reduce((s, p) => s + p.size, 0); this.type = type; } },
    toast: (m) => log.toasts.push(m),
  };
  if (sound) Object.assign(globals, { AudioEncoder, AudioData, OfflineAudioContext });
  // Stand-ins for the modules around the exporters: player, pipeline, target, muxer, WAV.
  const stubs = {
    'engine/compose.js': { outC },
    'engine/frame-out.js': { gradedFrame() {} },
    'media/video.js': {
      openVideo: async () => (video = new FakeVideo(times, log, { stall })),
      seekTo: async () => {},
      releaseVideo: (v) => {
        log.released++;
        v.released = true;
      },
    },
    'export/look.js': {
      exportLook: () => ({}),
      exportShot: (look, v, w, h, st, set, mode, weave) => {
        log.shots.push([mode, weave]);
        return { w: 1920, h: 1080 };
      },
    },
    'media/files.js': { sleep: tick, base: (n) => n.replace(/\.[^.]+$/, '') },
    'export/target.js': { writeOut: async (tg, name, blob) => log.written.push([name, blob.type]) },
    'export/mp4/mux.js': {
      mp4Mux: (V, A) => {
        log.mux = { w: V.w, h: V.h, avcC: [...V.avcC], samples: V.samples.map((s) => [s.ts, s.key, [...s.data]]), audio: A };
        return { type: 'video/mp4' };
      },
    },
    'export/wav/to-wav.js': {
      toWav: async () => {
        if (wav === 'throw') throw new Error('kaputt');
        if (wav === 'hang') return never();
        return wav === 'blob' ? { type: 'audio/wav' } : null;
      },
    },
  };
  const m = fresh(['export/names.js', 'export/video/consts.js', 'export/video/player.js', 'export/video/webcodecs.js', 'export/video/recorder.js'],
    globals, stubs);
  // Short time limits, so that a wait that never ends ends within the test.
  for (const lim of Object.values(m.LIMITS)) Object.assign(lim, { ms: 40, perMB: 0 });
  return { m, log, video: () => video };
}

const item = { name: 'clip.mov', file: { name: 'clip.mov', size: 1000, arrayBuffer: async () => new ArrayBuffer(8) }, st: {} };
const prog = (log) => (p) => log.prog.push(p);

test('encoder numbers', () => {
  const { m } = setup();
  const cases = [
    // w, h, codec with High, bit rate, recorder bit rate
    // Above level 4.0's 20 Mbit/s, so level 5.1 (WebKitGTK's encoder fails otherwise).
    [1920, 1080, 'avc1.640033', 24883200, 24000000],
    [1920, 1088, 'avc1.640033', 25067520, 24000000],
    [1280, 720, 'avc1.640028', 11059200, 10000000],
    [1664, 936, 'avc1.640028', 18690048, 24000000],
    [3840, 2160, 'avc1.640033', 99532800, 60000000],
    [640, 360, 'avc1.640028', 10000000, 10000000],
    [8192, 4320, 'avc1.640033', 120000000, 60000000],
  ];
  for (const [w, h, codec, rate, rec] of cases) {
    assert.deepEqual([m.h264Codec('6400', w, h), m.h264Bitrate(w, h), m.recBitrate(w, h)], [codec, rate, rec], `${w}x${h}`);
  }
  assert.deepEqual(['1080', '4k', 'orig', 1080, 'x'].map(m.sizeMode), [-1080, -2160, 0, -1080, 0]);
});

test('playback rate: slow down on a dropped or slow frame, speed up every 15th quick frame, within bounds', () => {
  const { m } = setup();
  // rate, render ms, dropped, frames so far → next rate. Budget at 0.5 is 66.7 ms.
  const cases = [
    [0.5, 10, false, 15, 0.625],
    [0.5, 10, false, 14, 0.5],
    [0.5, 30, false, 15, 0.5],
    [0.5, 60, false, 3, 0.35],
    [0.5, 1, true, 15, 0.35],
    [1, 1, false, 30, 1],
    [0.07, 500, false, 2, 0.0625],
  ];
  for (const [rate, dt, dropped, frames, want] of cases) {
    assert.ok(Math.abs(m.nextRate(rate, dt, dropped, frames) - want) < 1e-9, JSON.stringify([rate, dt, dropped, frames]));
  }
});

test('WebCodecs: increasing media times only, a key frame first and then every 2 s, one MP4', async () => {
  const { m, log, video } = setup({ times: [0, 0.5, 0.5, 0.4, 1.0, 2.1, 3.0] });
  await m.exportVideoWC(item, {}, { res: '1080', acodec: 'aac' }, {}, prog(log));
  assert.deepEqual(log.encoded, [[0, true], [500000, false], [1000000, false], [2100000, true], [3000000, false]]);
  assert.deepEqual(plain(log.configured), { codec: 'avc1.640033', width: 1920, height: 1080, bitrate: 24883200, framerate: 30, avc: { format: 'avc' }, latencyMode: 'quality' });
  assert.deepEqual(log.mux.avcC, [1, 100, 0, 40]);
  assert.deepEqual(log.mux.samples.map((s) => s.slice(0, 2)), [[0, true], [500000, false], [1000000, false], [2100000, true], [3000000, false]]);
  assert.equal(log.mux.audio, null);
  assert.deepEqual(log.written, [['clip_ZandorLab.mp4', 'video/mp4']]);
  assert.ok(log.shots.every(([mode, weave]) => mode === -1080 && weave === true));
  assert.deepEqual(log.prog.map((p) => Math.round(p * 100)), [0, 17, 33, 70, 100]);
  assert.equal(video().playbackRate <= 1, true);
  assert.deepEqual([video().attached, video().style.cssText, video().released, log.removed, log.encoders.map((e) => e.state)],
    [true, 'position:fixed;left:0;top:0;width:2px;height:2px;opacity:0;pointer-events:none', true, 1, ['closed']]);
});

test('WebCodecs: the encoder choice and its failures', async (t) => {
  const cases = [
    { what: 'High refused, Main taken', opts: { supported: ['4d00', '4200'] }, codec: 'avc1.4d0033', written: [['clip_ZandorLab.mp4', 'video/mp4']] },
    { what: 'no H.264 at all: recorded instead', opts: { supported: [], recChunks: [{ size: 5 }] }, written: [['clip_ZandorLab.webm', 'video/webm']] },
    { what: 'no decoder configuration', opts: { noConfig: true }, error: 'Encoder hat keine Daten geliefert', written: [] },
    { what: 'a stalled clip fails instead of hanging', opts: { times: [0, 0.1], stall: true }, stallMs: 60, error: 'Wiedergabe hängt – Clip abgebrochen', written: [] },
  ];
  for (const c of cases) {
    await t.test(c.what, async () => {
      const { m, log } = setup(c.opts);
      if (c.stallMs) Object.assign(m.VID, { stallMs: c.stallMs, stallPoll: 10 });
      const p = m.exportVideoWC(item, {}, { res: 'orig', acodec: 'aac' }, {}, prog(log));
      if (c.error) await assert.rejects(p, { message: c.error });
      else await p;
      if (c.codec) assert.equal(log.configured.codec, c.codec);
      assert.deepEqual(log.written, c.written);
      // Every player that was opened is gone again, its media released.
      assert.equal(log.removed, log.released);
      assert.ok(log.removed >= 1);
    });
  }
});

test('the WAV beside the clip: only for PCM, and its failure does not fail the clip', async () => {
  const cases = [
    ['pcm', 'blob', [['clip_ZandorLab.mp4', 'video/mp4'], ['clip_ZandorLab.wav', 'audio/wav']], 0],
    ['pcm', 'none', [['clip_ZandorLab.mp4', 'video/mp4']], 0],
    ['pcm', 'throw', [['clip_ZandorLab.mp4', 'video/mp4']], 1],
    ['pcm', 'hang', [['clip_ZandorLab.mp4', 'video/mp4']], 1],
    ['aac', 'blob', [['clip_ZandorLab.mp4', 'video/mp4']], 0],
  ];
  for (const [acodec, wav, written, warnings] of cases) {
    const { m, log } = setup({ wav });
    await m.exportVideoWC(item, {}, { res: 'orig', acodec, arate: 48000, abits: 24 }, {}, prog(log));
    assert.deepEqual(log.written, written, `${acodec} ${wav}`);
    assert.equal(log.warnings.length, warnings);
  }
});

test('the sound is encoded alongside the video: AAC frames in the MP4, every audio block closed', async () => {
  const { m, log } = setup({ sound: true, soundFrames: 48000 * 2 + 100 });
  await m.exportVideoWC(item, {}, { res: 'orig', acodec: 'aac' }, {}, prog(log));
  assert.deepEqual(log.written, [['clip_ZandorLab.mp4', 'video/mp4']]);
  assert.deepEqual([log.mux.audio.rate, log.mux.audio.ch, [...log.mux.audio.asc], log.mux.audio.samples.length], [48000, 2, [0x11, 0x90], 21]);
  assert.equal(log.audioDataOpen, 0);
  assert.deepEqual(log.audioEncoders.map((e) => e.state), ['closed']);
});

test('a wait that never answers ends the clip with its error, releases what it used, and writes nothing', { timeout: 20000 }, async (t) => {
  const cases = [
    ['videoQuery', 'H.264-Encoder antwortet nicht – Clip abgebrochen'],
    ['firstFlush', 'Video-Encoder antwortet nicht – Clip abgebrochen'],
    ['lastFlush', 'Video-Encoder antwortet nicht – Clip abgebrochen'],
    ['audioQuery', 'AAC-Encoder antwortet nicht – Clip abgebrochen'],
    ['audioDecode', 'Ton des Clips lässt sich nicht lesen (keine Antwort) – Clip abgebrochen'],
    ['audioFlush', 'AAC-Encoder antwortet nicht – Clip abgebrochen'],
  ];
  for (const [hang, message] of cases) {
    await t.test(hang, async () => {
      const { m, log } = setup({ hang: [hang], sound: true, times: [0, 0.5, 1, 1.5, 2] });
      await assert.rejects(m.exportVideoWC(item, {}, { res: 'orig', acodec: 'pcm' }, {}, prog(log)), { message });
      assert.deepEqual(log.written, []);
      assert.deepEqual([log.removed, log.released], [1, 1]);
      assert.ok([...log.encoders, ...log.audioEncoders].every((e) => e.state === 'closed'));
      assert.equal(log.audioDataOpen, 0);
    });
  }
});

test('a video encoder failing mid-clip: its own error, not the closed codec of a later frame; the sound stops with it', async () => {
  const { m, log } = setup({ failAt: 2, sound: true, soundFrames: 48000 * 60, times: Array.from({ length: 30 }, (_, i) => i / 10) });
  await assert.rejects(m.exportVideoWC(item, {}, { res: 'orig', acodec: 'aac' }, {}, prog(log)), { message: 'Encoder: zu wenig Speicher' });
  const encoded = log.audioEncoded;
  await tick(40);
  // Nothing of this clip keeps running into the next one.
  assert.equal(log.audioEncoded, encoded);
  assert.ok(encoded < 600, `${encoded} of 600 sound blocks encoded`);
  assert.ok(log.audioEncoders.every((e) => e.state === 'closed'));
  assert.equal(log.audioDataOpen, 0);
  assert.deepEqual(log.written, []);
  assert.deepEqual([log.removed, log.released], [1, 1]);
});

test('recorder: the first supported format, an empty recording fails without a file', async () => {
  const { m, log } = setup({ supported: [], recChunks: [] });
  assert.equal(m.recMime(), 'video/webm');
  await assert.rejects(m.exportVideoRec(item, {}, { res: 'orig', acodec: 'aac' }, {}, prog(log)), { message: 'Aufnahme hat keine Daten geliefert' });
  assert.deepEqual(log.written, []);
  assert.deepEqual(plain(log.recOpts), { mimeType: 'video/webm', videoBitsPerSecond: 24000000, audioBitsPerSecond: 256000 });
  assert.equal(log.removed, 1);
});

test('recorder: capture and sound tracks stopped and the sound context closed; a stop later than its limit is no file', async (t) => {
  const cases = [
    { what: 'recorded', opts: { recChunks: [{ size: 5 }] }, written: [['clip_ZandorLab.webm', 'video/webm']] },
    { what: 'nothing recorded', opts: { recChunks: [] }, error: 'Aufnahme hat keine Daten geliefert', written: [] },
    // The last chunk would come after the limit: the file would be cut.
    { what: 'late stop', opts: { recChunks: [{ size: 5 }], recStopAfter: 200 }, error: 'Aufnahme endet nicht – Clip abgebrochen', written: [] },
  ];
  for (const c of cases) {
    await t.test(c.what, async () => {
      const { m, log } = setup({ supported: [], sound: true, ...c.opts });
      const p = m.exportVideoRec(item, {}, { res: 'orig', acodec: 'aac' }, {}, prog(log));
      if (c.error) await assert.rejects(p, { message: c.error });
      else await p;
      assert.deepEqual(log.written, c.written);
      assert.deepEqual(log.tracks.map((tr) => [tr.kind, tr.stopped]), [['audio', true], ['video', true]]);
      assert.deepEqual(log.contexts.map((cx) => cx.closed), [true]);
      assert.deepEqual([log.removed, log.released], [1, 1]);
    });
  }
});
