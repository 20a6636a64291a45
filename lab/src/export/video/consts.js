// The numbers of both video exporters, kept as data.

export const VID = {
  fps: 30,
  profiles: ['6400', '4d00', '4200'],
  // Level 5.1 above 1920 × 1088 pixels or above level 4.0's 20 Mbit/s, else 4.0. A 1080p
  // frame's bit rate (24.9 Mbit/s) exceeds level 4.0, and WebKitGTK's encoder then fails on
  // the first frame.
  levelBig: '33',
  levelSmall: '28',
  levelEdge: 1920 * 1088,
  levelSmallMaxBitrate: 20000000,
  bitrateMin: 10000000,
  bitrateMax: 120000000,
  bitsPerPixel: 0.4,
  keyEvery: 2000000,
  rateStart: 0.5,
  rateMin: 0.0625,
  rateMax: 1,
  slowDown: 0.7,
  speedUp: 1.25,
  speedUpEvery: 15,
  slowAbove: 0.8,
  fastBelow: 0.3,
  queueHigh: 6,
  queueLow: 3,
  queuePoll: 10,
  // No new frame and no end for this long: the clip has stalled.
  stallMs: 20000,
  stallPoll: 1000,
};

export const AUD = {
  codec: 'mp4a.40.2',
  rate: 48000,
  ch: 2,
  bitrate: 256000,
  chunk: 4800,
  queueMax: 40,
  queueWait: 5,
  maxFile: 1.5e9,
};

export const REC = {
  mimes: [
    'video/mp4;codecs=avc1.640028,mp4a.40.2',
    'video/mp4;codecs=avc1,mp4a',
    'video/mp4',
    'video/webm;codecs=vp9,opus',
    'video/webm',
  ],
  // [more than this many pixels, video bit rate], first match wins.
  bitrates: [[4000000, 60000000], [1000000, 24000000], [0, 10000000]],
  audioBitrate: 256000,
  slice: 1000,
};

// How long each wait on the media stack may take before the clip fails with that wait's
// message: the web view can leave such a promise unanswered for good (an encoder flush, a
// configuration query, decodeAudioData). perMB adds that much for every MiB of the clip's file,
// for waits that read the whole file.
export const LIMITS = {
  videoQuery: { ms: 15000, text: 'H.264-Encoder antwortet nicht – Clip abgebrochen' },
  videoFlush: { ms: 60000, text: 'Video-Encoder antwortet nicht – Clip abgebrochen' },
  audioQuery: { ms: 15000, text: 'AAC-Encoder antwortet nicht – Clip abgebrochen' },
  audioDecode: { ms: 60000, perMB: 100, text: 'Ton des Clips lässt sich nicht lesen (keine Antwort) – Clip abgebrochen' },
  audioFlush: { ms: 30000, text: 'AAC-Encoder antwortet nicht – Clip abgebrochen' },
  // A recorder that has not delivered its last data by then leaves a cut file: no export.
  recorderStop: { ms: 5000, text: 'Aufnahme endet nicht – Clip abgebrochen' },
  // The WAV beside a clip: its failure is only a warning.
  wav: { ms: 60000, perMB: 100, text: 'WAV-Datei: keine Antwort' },
};

export const HIDDEN_PLAYER_CSS = 'position:fixed;left:0;top:0;width:2px;height:2px;opacity:0;pointer-events:none';

// Output size rule of `run` from the export's resolution choice.
export function sizeMode(res) {
  const r = String(res);
  return r === '1080' ? -1080 : r === '4k' ? -2160 : 0;
}

export function h264Codec(profile, w, h) {
  const small = w * h <= VID.levelEdge && h264Bitrate(w, h) <= VID.levelSmallMaxBitrate;
  return 'avc1.' + profile + (small ? VID.levelSmall : VID.levelBig);
}

export function h264Bitrate(w, h) {
  return Math.floor(Math.min(VID.bitrateMax, Math.max(VID.bitrateMin, w * h * VID.fps * VID.bitsPerPixel)) + 0.5);
}

export function recBitrate(w, h) {
  return REC.bitrates.find(([px]) => w * h > px)[1];
}
