// The interface's page state and its two ends of the engine protocol: send, the only way to
// the engine, and ZL, the only way back.

// Page state: memory only, rebuilt at every start.
let VIEW = 'main';
let ITEMS = [];
let SEL = null;
let BUSY = false;
let HSL_SEL = 'red';
let CMP_X = 50;
let exBackup = null;
let bigId = null;
// The large view's after picture while B is held (empty when not held).
let bigAfter = '';

// Passes a named command to the engine; before or without the engine nothing happens.
// Every answer comes later through ZL.
function send(cmd, data) {
  if (typeof WEB === 'undefined' || !WEB || typeof WEB.handle !== 'function') return;
  WEB.handle(cmd, data || {});
}

const ZL = (() => {
  function itemById(id) {
    return ITEMS.find((x) => x.id === id) || null;
  }

  // The compare area's two pictures (before, after), or nulls when it is not shown.
  function comparePictures() {
    const cmp = document.getElementById('cmp');
    if (!cmp) return { before: null, after: null };
    return { before: cmp.querySelector('img.b'), after: cmp.querySelector('.a img') };
  }

  return {
    onItems(list) {
      ITEMS = (list || []).map((x) => ({ ...x, after: null }));
      SEL = ITEMS.length ? ITEMS[0].id : null;
      render();
      schedule();
    },

    // Puts fresh previews in place without rebuilding the view.
    onAfter(map) {
      for (const x of ITEMS) {
        if (Object.hasOwn(map, x.id)) x.after = map[x.id];
      }
      if (VIEW !== 'main') return;
      // Only the tiles of this group: setting a picture again makes the page parse and decode
      // it again, and with every group that would grow with the batch.
      const main = document.getElementById('main');
      for (const tile of main.querySelectorAll('[data-sel]')) {
        const id = tile.getAttribute('data-sel');
        if (!Object.hasOwn(map, id)) continue;
        const x = itemById(id);
        const ph = tile.querySelector('.ph');
        if (x && x.after && ph) ph.style.backgroundImage = `url("${x.after}")`;
      }
      const sel = itemById(SEL);
      const pic = comparePictures().after;
      if (sel && sel.after && !sel.afterBig && pic) pic.src = sel.after;
    },

    onBig(id, after, before) {
      const x = itemById(id);
      if (x) {
        x.afterBig = after;
        x.beforeBig = before;
      }
      if (bigId === id) {
        // While B is held the before picture stays; the fresh after picture comes back on release.
        if (bigAfter) bigAfter = after;
        document.getElementById('bigImg').src = bigAfter ? before : after;
      }
      if (id === SEL) {
        const pics = comparePictures();
        if (pics.before) pics.before.src = before;
        if (pics.after) pics.after.src = after;
      }
    },

    onOverlay(name) {
      overlayLoaded = name !== '';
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
      BUSY = false;
      render();
    },

    // The engine shows its own toast.
    onError() {
      BUSY = false;
      render();
    },

    dragging(on) {
      document.body.classList.toggle('dragging', !!on);
    },

    material() {
      return S.material;
    },
  };
})();
globalThis.ZL = ZL;
