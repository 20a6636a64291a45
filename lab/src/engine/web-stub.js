// Stand-in for the engine until the real one is listed in lab/modules.json: it publishes the
// same WEB record so that the interface loads, saves and sends as it will with the engine,
// and it answers no command.

// Fits the stored export options to what the in-page engine can write.
function fixEx(e) {
  e.vcodec = 'h264';
  e.container = 'mp4';
  e.afmt = 'wav';
  if (e.pfmt !== 'png') e.pfmt = 'jpg';
  e.pbits = 8;
  e.pspace = 'srgb';
}

const WEB = {
  fixEx,
  restrictExport() {},
  handle() {},
};
