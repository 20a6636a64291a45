// ZL, the engine's only way back to the interface.

import { render } from './interaction/render.js';
import { resume, schedule, setProgress } from './interaction/requests.js';
import { decoded, releaseUrl, replacePicture } from './pictures.js';
import { showResumeOffer } from './resume-offer.js';
import { S, save, setOverlayLoaded } from './settings.js';
import {
  ITEMS, SEL, VIEW, bigAfter, bigId, send, setBigAfter, setBusy, setItems, setSel,
} from './state.js';

export const ZL = (() => {
  function itemById(id) {
    return ITEMS.find((x) => x.id === id) || null;
  }

  // The newest preview of each item (by the item itself: a later batch may use its id again)
  // that is still being decoded; an older one that finishes after it is dropped.
  const coming = new WeakMap();

  // Puts decoded previews in place without rebuilding the view: map holds {id: [item, url]}.
  function showAfter(map) {
    const shown = {};
    for (const [id, [item, url]] of Object.entries(map)) {
      const x = itemById(id);
      if (x !== item || coming.get(x) !== url) {
        releaseUrl(url);
        continue;
      }
      coming.delete(x);
      replacePicture(x, 'after', url);
      shown[id] = url;
    }
    if (VIEW !== 'main') return;
    // Only the tiles of this group: setting a picture again makes the page parse and decode
    // it again, and with every group that would grow with the batch.
    const main = document.getElementById('main');
    for (const tile of main.querySelectorAll('[data-sel]')) {
      const id = tile.getAttribute('data-sel');
      if (!Object.hasOwn(shown, id)) continue;
      const ph = tile.querySelector('.ph');
      if (ph) ph.style.backgroundImage = `url("${shown[id]}")`;
    }
    const sel = itemById(SEL);
    const pic = comparePictures().after;
    if (sel && Object.hasOwn(shown, sel.id) && !sel.afterBig && pic) pic.src = sel.after;
  }

  // The compare area's two pictures (before, after), or nulls when it is not shown.
  function comparePictures() {
    const cmp = document.getElementById('cmp');
    if (!cmp) return { before: null, after: null };
    return { before: cmp.querySelector('img.b'), after: cmp.querySelector('.a img') };
  }

  return {
    onItems(list) {
      setItems((list || []).map((x) => ({ ...x, after: null })));
      setSel(ITEMS.length ? ITEMS[0].id : null);
      render();
      schedule();
    },

    // Fresh previews: each tile keeps its picture until the new one is decoded, then the group's
    // new pictures take their places together. Pictures for items that are no longer on the page
    // are released at once. Resolves when they are shown.
    onAfter(map) {
      const fresh = {};
      for (const [id, url] of Object.entries(map)) {
        const x = itemById(id);
        if (!x) {
          releaseUrl(url);
          continue;
        }
        coming.set(x, url);
        fresh[id] = [x, url];
      }
      return Promise.all(Object.values(fresh).map(([, url]) => decoded(url))).then(() => showAfter(fresh));
    },

    onBig(id, after, before) {
      const x = itemById(id);
      if (!x) {
        releaseUrl(after);
        releaseUrl(before);
        return;
      }
      replacePicture(x, 'afterBig', after);
      replacePicture(x, 'beforeBig', before);
      if (bigId === id) {
        // While B is held the before picture stays; the fresh after picture comes back on release.
        if (bigAfter) setBigAfter(after);
        document.getElementById('bigImg').src = bigAfter ? before : after;
      }
      if (id === SEL) {
        const pics = comparePictures();
        if (pics.before) pics.before.src = before;
        if (pics.after) pics.after.src = after;
      }
    },

    onOverlay(name) {
      setOverlayLoaded(name !== '');
      S.overlay.name = name;
      S.overlay.on = name !== '';
      save();
      render();
      schedule();
    },

    onProgress(p, label) {
      setProgress(p, label);
    },

    // The text ("Fertig", or empty after a cancelled folder choice) is not shown.
    onDone() {
      setBusy(false);
      render();
    },

    // The engine shows its own toast.
    onError() {
      setBusy(false);
      render();
    },

    dragging(on) {
      document.body.classList.toggle('dragging', !!on);
    },

    material() {
      return S.material;
    },

    // A folder export that a lost page left unfinished can go on: {done, total, folder}.
    onResumable(info) {
      showResumeOffer(info, { go: resume, drop: () => send('dropResume') });
    },
  };
})();
