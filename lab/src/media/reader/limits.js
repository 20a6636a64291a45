// What the reader accepts, kept as data: a damaged count must fail in milliseconds, and even
// valid tables must not expand into more memory than a page can give.

export const READER = {
  // The movie box is read whole; a larger one is no clip a phone or camera makes.
  moovMax: 256 * 1024 * 1024,
  // A movie fragment's box is read whole too; ffmpeg's are a few KiB.
  moofMax: 64 * 1024 * 1024,
  // Entries of one table and samples of one track: 2 million are 9 hours of 60 fps video or
  // 12 hours of AAC at 48 kHz, about 150 MB of sample records.
  entriesMax: 2000000,
};
