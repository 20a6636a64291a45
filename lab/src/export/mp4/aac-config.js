// The AAC decoder configuration for when the audio encoder supplies none.

// MPEG-4 sampling-frequency table; a rate's position is its index in the configuration.
const AAC_RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000];

// The two-byte AudioSpecificConfig of AAC LC: object type 2 (5 bits), frequency index
// (4 bits), channel configuration (4 bits, 1 to 6 are that many channels), three zero bits.
// Anything outside the tables would write a configuration no decoder reads, so it is refused.
export function aacASC(rate, ch) {
  const idx = AAC_RATES.indexOf(rate);
  if (idx < 0 || !(ch >= 1 && ch <= 6)) throw new Error('AAC: keine Konfiguration für ' + rate + ' Hz und ' + ch + ' Kanäle');
  return new Uint8Array([(2 << 3) | (idx >> 1), ((idx & 1) << 7) | (ch << 3)]);
}
