// The sound of a clip decoded from its own track, with stand-ins for WebCodecs' decoder whose
// AudioData refuses every copy that needs no conversion (WebKitGTK's web process freed an
// invalid pointer on those: a single plane of several channels, any copy of one channel of
// floats as floats): mono and stereo are read by converting copies, sample for sample, and
// the track's edit list is applied: its priming skipped, its length kept, its start delay
// kept as the samples of silence ahead.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fresh } from '../bundle.js';

const FRAME = 1024;

// Decoded blocks of planar floats; sample i of channel c is (c + 1) * (i + 1) / 2^20.
class AudioData {
  constructor(ch, at, n) {
    Object.assign(this, { format: 'f32-planar', numberOfChannels: ch, numberOfFrames: n, sampleRate: 48000, at, closed: false });
  }
  value(c, i) { return ((c + 1) * (this.at + i + 1)) / 2 ** 20; }
  target(opt) {
    const format = opt.format || this.format;
    const plain = format.replace('-planar', '');
    const sameLayout = format === this.format || (this.numberOfChannels === 1 && plain === 'f32');
    if (sameLayout) throw new Error(`copy without conversion (${format}, ${this.numberOfChannels} channels) takes WebKitGTK's page down`);
    if (format.endsWith('-planar')) throw new Error('not used here');
    return plain;
  }
  allocationSize(opt) {
    return this.numberOfFrames * this.numberOfChannels * 4 * (this.target(opt) === 's16' ? 0.5 : 1);
  }
  copyTo(dest, opt) {
    const kind = this.target(opt);
    const ch = this.numberOfChannels;
    for (let i = 0; i < this.numberOfFrames; i++) {
      for (let c = 0; c < ch; c++) {
        const v = this.value(c, i);
        dest[i * ch + c] = kind === 's32' ? Math.round(v * 2 ** 31) : v;
      }
    }
  }
  close() { this.closed = true; }
}

function setup(ch, log) {
  class AudioDecoder {
    static isConfigSupported() { return Promise.resolve({ supported: true }); }
    constructor({ output, error }) { Object.assign(this, { output, error, state: 'unconfigured', decodeQueueSize: 0, made: 0 }); }
    configure(cfg) { this.state = 'configured'; log.cfg = cfg; }
    decode() {
      const ad = new AudioData(ch, this.made++ * FRAME, FRAME);
      log.data.push(ad);
      this.output(ad);
    }
    flush() { return Promise.resolve(); }
    close() { this.state = 'closed'; }
  }
  class EncodedAudioChunk { constructor(o) { Object.assign(this, o); } }
  async function* readSpans(file, samples) {
    for (const s of samples) yield new Uint8Array(s.size);
  }
  return fresh(['export/video/sound.js'], { AudioDecoder, EncodedAudioChunk }, {
    'export/video/player.js': { warmMedia() {}, copyBytes: (d) => Uint8Array.from(d) },
    'export/video/samples.js': { readSpans },
  });
}

// Four AAC frames at 48 kHz, 1024 samples of priming, 3000 samples played.
const track = (ch, delay) => ({
  codec: 'mp4a.40.2', ascRate: 48000, ascChannels: ch, asc: Uint8Array.from([0x11, 0x88]), timescale: 48000,
  edit: { delay, start: 1024, length: 3000 },
  samples: Array.from({ length: 4 }, (_, i) => ({ offset: i * 10, size: 10, dts: i * FRAME, dur: FRAME })),
});

test('mono and stereo by converting copies, sample for sample; priming skipped, a start delay as silence', async () => {
  for (const ch of [1, 2]) {
    for (const delay of [0, 0.5]) {
      const log = { data: [] };
      const m = setup(ch, log);
      const what = `${ch} channel(s), delay ${delay}`;
      const pcm = await m.decodeTrack(new Blob([]), track(ch, delay), { now: false });
      assert.equal(pcm.rate, 48000, what);
      assert.equal(pcm.channels.length, ch, what);
      // The start delay is kept apart, as samples of silence ahead.
      assert.equal(pcm.lead, delay * 48000, what);
      for (let c = 0; c < ch; c++) {
        // The first sample heard is the first after the priming, exactly.
        const want = Float32Array.from({ length: 3000 }, (_, i) => ((c + 1) * (1024 + i + 1)) / 2 ** 20);
        assert.deepEqual(pcm.channels[c], want, what);
      }
      assert.ok(log.data.every((d) => d.closed), `${what}: every AudioData closed`);
    }
  }
});
