// The boxes of the MP4 writer, one function each, from the fields they carry. Sizes, counts
// and offsets come in already computed (layout.js); nothing here knows about other boxes.

import {
  mp4Box, mp4Cat, mp4FullBox, mp4Text, mp4U16, mp4U32, mp4U32s, mp4U64s, mp4U8, mp4View, mp4Zeros,
} from './fields.js';

const MP4_MATRIX = [0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000];
const MP4_LANGUAGE_UND = 0x55c4;
const MP4_AAC_BITRATE = 256000;

export function mp4Ftyp() {
  return mp4Box('ftyp', mp4Text('isom'), mp4U32(512), mp4Text('isomiso2avc1mp41'));
}

export function mp4Mvhd(durationMs, nextTrackId) {
  return mp4FullBox('mvhd', 0,
    mp4U32(0, 0, 1000, durationMs, 0x10000), mp4U16(0x0100), mp4Zeros(10),
    mp4U32(...MP4_MATRIX), mp4Zeros(24), mp4U32(nextTrackId));
}

// Flags 3: enabled and in the movie. Sound sits in alternate group 1 at full volume.
export function mp4Tkhd(trackId, durationMs, sound, w, h) {
  return mp4FullBox('tkhd', 3,
    mp4U32(0, 0, trackId, 0, durationMs, 0, 0),
    mp4U16(0), mp4U16(sound ? 1 : 0), mp4U16(sound ? 0x0100 : 0), mp4U16(0),
    mp4U32(...MP4_MATRIX), mp4U32(w * 65536, h * 65536));
}

export function mp4Mdhd(timescale, duration) {
  return mp4FullBox('mdhd', 0, mp4U32(0, 0, timescale, duration), mp4U16(MP4_LANGUAGE_UND), mp4U16(0));
}

export function mp4Hdlr(handler, name) {
  return mp4FullBox('hdlr', 0, mp4U32(0), mp4Text(handler), mp4U32(0, 0, 0), mp4Text(name + '\0'));
}

export function mp4Vmhd() {
  return mp4FullBox('vmhd', 1, mp4Zeros(8));
}

export function mp4Smhd() {
  return mp4FullBox('smhd', 0, mp4Zeros(4));
}

// One data reference: flags 1 on "url " says the media are in this file.
function mp4Dinf() {
  return mp4Box('dinf', mp4FullBox('dref', 0, mp4U32(1), mp4FullBox('url ', 1)));
}

export function mp4Avc1(w, h, avcC) {
  return mp4Box('avc1',
    mp4Zeros(6), mp4U16(1), mp4Zeros(16), mp4U16(w), mp4U16(h),
    mp4U32(0x480000, 0x480000, 0), mp4U16(1), mp4Zeros(32), mp4U16(24), mp4U8(0xff, 0xff),
    mp4Box('avcC', mp4View(avcC)));
}

// The 16.16 sample rate field holds rates below 65,536 Hz.
export function mp4Mp4a(rate, ch, asc) {
  return mp4Box('mp4a',
    mp4Zeros(6), mp4U16(1), mp4Zeros(8), mp4U16(ch), mp4U16(16), mp4U16(0), mp4U16(0),
    mp4U32(rate * 65536), mp4Esds(asc));
}

// An MPEG-4 descriptor with its length in the four-byte form (7 bits a byte, high bit set on
// all but the last), which for bodies below 128 bytes reads 80 80 80 n.
function mp4Descriptor(tag, ...parts) {
  const body = mp4Cat(parts);
  const n = body.length;
  const len = mp4U8(0x80 | ((n >>> 21) & 127), 0x80 | ((n >>> 14) & 127), 0x80 | ((n >>> 7) & 127), n & 127);
  return mp4Cat([mp4U8(tag), len, body]);
}

// ES descriptor (ES ID 1) > decoder configuration (MPEG-4 audio, audio stream) > the
// AudioSpecificConfig; then the predefined MP4 sync-layer configuration.
function mp4Esds(asc) {
  const decoderInfo = mp4Descriptor(5, mp4View(asc));
  const decoderConfig = mp4Descriptor(4, mp4U8(0x40, 0x15, 0, 0, 0), mp4U32(MP4_AAC_BITRATE, MP4_AAC_BITRATE), decoderInfo);
  const sl = mp4Descriptor(6, mp4U8(2));
  return mp4FullBox('esds', 0, mp4Descriptor(3, mp4U16(1), mp4U8(0), decoderConfig, sl));
}

export function mp4Stsd(entry) {
  return mp4FullBox('stsd', 0, mp4U32(1), entry);
}

// runs: [count, delta] pairs.
export function mp4Stts(runs) {
  return mp4FullBox('stts', 0, mp4U32(runs.length), mp4U32s(runs.flat()));
}

// numbers: 1-based sample numbers of the key frames, ascending.
export function mp4Stss(numbers) {
  return mp4FullBox('stss', 0, mp4U32(numbers.length), mp4U32s(numbers));
}

// Every sample is a chunk of its own.
export function mp4Stsc() {
  return mp4FullBox('stsc', 0, mp4U32(1, 1, 1, 1));
}

export function mp4Stsz(sizes) {
  return mp4FullBox('stsz', 0, mp4U32(0, sizes.length), mp4U32s(sizes));
}

export function mp4ChunkOffsets(offsets, wide) {
  return wide
    ? mp4FullBox('co64', 0, mp4U32(offsets.length), mp4U64s(offsets))
    : mp4FullBox('stco', 0, mp4U32(offsets.length), mp4U32s(offsets));
}

// The edit list: edits of [duration (ms), media time (media timescale; -1 for an empty edit,
// which shows nothing for its duration)], each at the normal rate.
export function mp4Edts(edits) {
  const entries = edits.map(([durationMs, mediaTime]) => mp4Cat([mp4U32(durationMs, mediaTime), mp4U16(1), mp4U16(0)]));
  return mp4Box('edts', mp4FullBox('elst', 0, mp4U32(edits.length), ...entries));
}

// edts: none, or the track's edit list, which sits between tkhd and mdia.
export function mp4Trak(tkhd, mdhd, hdlr, mediaHeader, stblChildren, edts = null) {
  const minf = mp4Box('minf', mediaHeader, mp4Dinf(), mp4Box('stbl', ...stblChildren));
  return edts ? mp4Box('trak', tkhd, edts, mp4Box('mdia', mdhd, hdlr, minf)) : mp4Box('trak', tkhd, mp4Box('mdia', mdhd, hdlr, minf));
}
