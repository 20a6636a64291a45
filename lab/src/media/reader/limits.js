// What the reader accepts, kept as data: a damaged count must fail in milliseconds, and even
// valid tables must not expand into more memory than a page can give. The bounds hold per
// file, whatever number of tracks, fragments or boxes the file says it has.

export const READER = {
  // The movie box is read whole; a larger one is no clip a phone or camera makes.
  moovMax: 256 * 1024 * 1024,
  // A movie fragment's box is read whole too; ffmpeg's are a few KiB.
  moofMax: 64 * 1024 * 1024,
  // Entries of one table: 2 million are 9 hours of 60 fps video or 12 hours of AAC at 48 kHz.
  entriesMax: 2000000,
  // Sample records of the whole file (both tracks read, every fragment): 9 hours of 50 fps
  // video with AAC at 44.1 kHz, about 250 MB of records.
  samplesMax: 3000000,
  // Boxes visited in the whole file, the top-level ones included: a fragmented clip of a
  // fragment a second has seven a second.
  boxesMax: 1000000,
  // Boxes inside boxes: a real clip has about a dozen levels; the platform's player crashes
  // the page process on tens of thousands.
  depthMax: 100,
  // The top-level walk reads the file's headers this many bytes at a time.
  headWindow: 64 * 1024,
};
