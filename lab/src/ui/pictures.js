// The engine hands its pictures over as object URLs, and from then on they belong to the
// interface: each is released when its item's picture is replaced or the item leaves the page,
// so no picture outlives its use across regrades and batches. Data URLs need no release.

const PICTURES = ['before', 'after', 'beforeBig', 'afterBig'];

export function releaseUrl(u) {
  if (typeof u === 'string' && u.startsWith('blob:')) URL.revokeObjectURL(u);
}

// Sets the picture `key` of item x to url, releasing the one it replaces.
export function replacePicture(x, key, url) {
  if (x[key] !== url) releaseUrl(x[key]);
  x[key] = url;
}

// Releases the pictures of the items of `old` that `list` does not keep.
export function releaseDropped(old, list) {
  const kept = new Set(list);
  for (const x of old) if (!kept.has(x)) for (const k of PICTURES) releaseUrl(x[k]);
}

// Resolves once the picture at url is decoded (or found undecodable): a picture put in place
// while it still loads shows nothing until it has, and a tile would flash empty between its old
// preview and its new one. Where the page has no image element there is nothing to wait for.
export function decoded(url) {
  if (typeof Image !== 'function') return Promise.resolve();
  const img = new Image();
  img.src = url;
  return img.decode().catch(() => {});
}
