// The whole MP4 file except the sample data: ftyp and the 64-bit mdat header ahead of the
// payload, and the moov box after it. It reads only each sample's byteLength, so a file of
// any size is laid out (and tested) without touching the encoded data.

import {
  mp4Avc1, mp4ChunkOffsets, mp4Edts, mp4Ftyp, mp4Hdlr, mp4Mdhd, mp4Mp4a, mp4Mvhd, mp4Smhd, mp4Stsc, mp4Stsd,
  mp4Stss, mp4Stsz, mp4Stts, mp4Tkhd, mp4Trak, mp4Vmhd,
} from './boxes.js';
import { mp4Box, mp4Cat, mp4Text, mp4U32, mp4U64s } from './fields.js';
import { mp4Edits, mp4Millis, mp4Runs, mp4VideoTiming } from './timing.js';

const MP4_PAYLOAD_START = 48; // ftyp (32) + mdat header (16)
const MP4_AAC_FRAME = 1024; // samples
const MP4_STCO_LIMIT = 4294000000; // above this file size before moov, offsets need 64 bits

// V: { w, h, avcC, samples: [{ data, ts, key }], clock }; clock (optional, for frames decoded
// from a source file): the source track's timing, see mp4VideoTiming; a clip that starts later
// than its sound gets an empty edit ahead of its frames.
// A: none or { rate, ch, asc, samples, durs, edit }, all times in samples of A.rate; durs
// (optional): each sample's duration, as a carried-over track's table or fragments give it
// (else 1024, one AAC frame); edit (optional): { lead, skip, length }: `lead` samples of
// silence, then the sound from sample `skip` (the encoder's priming) for `length`, written as
// the track's edit list.
// Returns { head, moov, wide }: the bytes before the payload, the moov box, and whether
// chunk offsets are 64-bit.
export function mp4Layout(V, A) {
  const video = V.samples;
  const sound = A && A.samples && A.samples.length ? A : null;
  const audio = sound ? sound.samples : [];

  const videoSizes = video.map((s) => s.data.byteLength);
  const audioSizes = audio.map((a) => a.byteLength);
  let at = MP4_PAYLOAD_START;
  const place = (n) => {
    const o = at;
    at += n;
    return o;
  };
  const videoOffsets = videoSizes.map(place);
  const audioOffsets = audioSizes.map(place);
  const payload = at - MP4_PAYLOAD_START;
  const wide = at > MP4_STCO_LIMIT;

  const { scale, deltas, leadMs } = mp4VideoTiming(V);
  const videoUnits = deltas.reduce((a, d) => a + d, 0);
  const videoMs = mp4Millis(videoUnits, scale);
  // A track's duration in the movie is that of its edits, the empty one included.
  const videoTrackMs = leadMs + videoMs;
  const keys = [];
  video.forEach((s, i) => {
    if (s.key) keys.push(i + 1);
  });
  const videoTrak = mp4Trak(
    mp4Tkhd(1, videoTrackMs, false, V.w, V.h),
    mp4Mdhd(scale, videoUnits),
    mp4Hdlr('vide', 'VideoHandler'),
    mp4Vmhd(),
    [mp4Stsd(mp4Avc1(V.w, V.h, V.avcC)), mp4Stts(mp4Runs(deltas)), mp4Stss(keys), mp4Stsc(),
      mp4Stsz(videoSizes), mp4ChunkOffsets(videoOffsets, wide)],
    leadMs > 0 ? mp4Edts(mp4Edits(leadMs, videoMs, 0)) : null);

  const traks = [videoTrak];
  let movieMs = videoTrackMs;
  if (sound) {
    const deltas = sound.durs || audio.map(() => MP4_AAC_FRAME);
    const units = deltas.reduce((a, d) => a + d, 0);
    const edit = sound.edit || null;
    const audioMs = mp4Millis(edit ? edit.length : units, sound.rate);
    const audioLeadMs = edit ? mp4Millis(edit.lead, sound.rate) : 0;
    const audioTrackMs = audioLeadMs + audioMs;
    movieMs = Math.max(videoTrackMs, audioTrackMs);
    traks.push(mp4Trak(
      mp4Tkhd(2, audioTrackMs, true, 0, 0),
      mp4Mdhd(sound.rate, units),
      mp4Hdlr('soun', 'SoundHandler'),
      mp4Smhd(),
      [mp4Stsd(mp4Mp4a(sound.rate, sound.ch, sound.asc)), mp4Stts(mp4Runs(deltas)), mp4Stsc(),
        mp4Stsz(audioSizes), mp4ChunkOffsets(audioOffsets, wide)],
      edit ? mp4Edts(mp4Edits(audioLeadMs, audioMs, edit.skip)) : null));
  }

  const moov = mp4Box('moov', mp4Mvhd(movieMs, sound ? 3 : 2), ...traks);
  const head = mp4Cat([mp4Ftyp(), mp4U32(1), mp4Text('mdat'), mp4U64s([16 + payload])]);
  return { head, moov, wide };
}
