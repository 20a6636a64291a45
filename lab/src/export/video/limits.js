// The numbers of the decoding export, kept as data, and the time limit that every one of its
// waits gets: a decoder, encoder or audio context that never answers ends the clip with an
// error instead of holding the export.

import { within } from './time-limit.js';

export const DEC = {
  // Chunks handed to the decoder ahead of the frame being graded, and decoded frames kept
  // waiting: together with the encoder's queue they bound the frames in memory, whatever the
  // clip's length.
  decodeAhead: 6,
  framesAhead: 3,
  encodeAhead: 4,
  // Samples are read from the file in spans of at most this many bytes.
  readSpan: 8 * 1024 * 1024,
  // No frame out of the decoder or encoder for this long: it has stalled.
  stallMs: 30000,
  flushMs: 60000,
  queryMs: 10000,
  audioMs: 120000,
  readMs: 60000,
  // A codec without dequeue events is looked at this often while the export waits for it.
  idlePoll: 5,
};

// Resolves or rejects as `p`, or rejects with `message` after `ms`.
export function withLimit(p, ms, message) {
  return within(p, { ms, text: message });
}
