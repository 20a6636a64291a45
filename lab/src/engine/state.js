// The engine's state record, shared by the handlers, the loaders, the pipeline and export.
// Item ids restart with every batch, so bigCache (keyed by id) is dropped whenever `items`
// is replaced.

export const ST = {
  items: [],
  // The name of the picked folder the items came from; null for dropped files and the demo.
  origin: null,
  demo: false,
  overlayImg: null,
  overlayOn: false,
  lut: null,
  set: null,
  renderTok: 0,
  // While a preview loop runs: a promise that settles when it ends (the large view waits for it).
  previewing: null,
  bigCache: null,
  bigTok: 0,
  lastGeo: null,
};
