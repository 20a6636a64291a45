// The listeners: clicks, switches and sliders on the main area, look stepping by keys and
// swipes, the compare divider, window resizes and the large view.

import { closeBig, openBig, showAfter, showBefore } from './big.js';
import {
  applyChoice, choiceValue, resetColours, resetManual, setPath, sliderValue, swipeStep,
} from './change.js';
import { WIDE_MIN, paintRange, render, stepLook } from './render.js';
import { apply, reqBig, schedule } from './requests.js';
import { S, overlayLoaded, save } from '../settings.js';
import {
  CMP_X, ITEMS, VIEW, bigAfter, bigId, exBackup, send, setCmpX, setExBackup, setHslSel, setSel,
  setView,
} from '../state.js';
import { SL_PATH, fmtFor } from '../views/blocks.js';
import { hslModified } from '../views/manual.js';

(() => {
  const main = document.getElementById('main');
  const big = document.getElementById('big');
  const RESIZE_MS = 150;
  const SWIPE_AREA = '#cmp';

  function afterChange() {
    save();
    render();
    schedule();
  }

  // Back in the main view: items that arrived meanwhile (files dropped onto the export view)
  // still show their unedited picture and get their previews now.
  function backToMain() {
    setView('main');
    render();
    if (ITEMS.some((x) => !x.after)) schedule();
  }

  function act(name) {
    switch (name) {
      case 'pick':
        send('pick', { material: S.material });
        break;
      case 'overlay':
        send('pickOverlay');
        break;
      case 'export':
        setExBackup(JSON.stringify(S.ex));
        setView('export');
        render();
        break;
      case 'exback':
        if (exBackup) {
          S.ex = JSON.parse(exBackup);
          save();
        }
        backToMain();
        break;
      case 'exok':
        save();
        backToMain();
        break;
      case 'reset':
        resetManual();
        afterChange();
        break;
      case 'apply':
        apply();
        break;
      default:
    }
  }

  main.addEventListener('click', (e) => {
    const t = e.target;
    if (!(t instanceof Element)) return;
    const dot = t.closest('[data-hsl]');
    if (dot) {
      setHslSel(dot.getAttribute('data-hsl'));
      render();
      return;
    }
    if (t.closest('[data-colreset]')) {
      resetColours();
      afterChange();
      return;
    }
    const el = t.closest('button,[data-act],[data-big],[data-sel]');
    if (!el || !main.contains(el)) return;
    if (el.hasAttribute('data-sel')) {
      setSel(el.getAttribute('data-sel'));
      render();
      reqBig(0);
      return;
    }
    const group = el.tagName === 'BUTTON' && el.hasAttribute('data-v') ? el.closest('[data-seg]') : null;
    if (group) {
      const path = group.getAttribute('data-seg');
      if (!applyChoice(path, choiceValue(path, el.getAttribute('data-v')))) return;
      afterChange();
      return;
    }
    if (el.hasAttribute('data-look')) {
      S.look.id = el.getAttribute('data-look');
      afterChange();
      return;
    }
    if (el.hasAttribute('data-big')) {
      openBig(el.getAttribute('data-big'));
      return;
    }
    act(el.getAttribute('data-act'));
  });

  // Switches change the document and the previews, not the view.
  main.addEventListener('change', (e) => {
    const t = e.target;
    if (!(t instanceof Element) || !t.matches('input[data-tog]')) return;
    const path = t.getAttribute('data-tog');
    setPath(path, t.checked);
    save();
    if (path === 'overlay.on' && t.checked && !overlayLoaded) send('pickOverlay');
    schedule();
  });

  // Sliders update their own value text and fill in place.
  main.addEventListener('input', (e) => {
    const t = e.target;
    if (!(t instanceof Element) || !t.matches('input[type="range"][data-sl]')) return;
    const k = t.getAttribute('data-sl');
    const path = SL_PATH(k);
    const pos = Number(t.value);
    setPath(path, sliderValue(k, pos));
    paintRange(t);
    for (const out of main.querySelectorAll('output[data-out]')) {
      if (out.getAttribute('data-out') === k) out.textContent = fmtFor(k)(pos);
    }
    const m = /^[hsl]_(.+)$/.exec(k);
    if (m) {
      for (const dot of main.querySelectorAll('[data-hsl]')) {
        if (dot.getAttribute('data-hsl') === m[1]) dot.classList.toggle('mod', hslModified(S.man, m[1]));
      }
    }
    save();
    if (!path.startsWith('ex.')) schedule();
  });

  // The compare divider follows the pointer while it is pressed.
  let dividerDrag = false;
  function moveDivider(x) {
    const cmp = document.getElementById('cmp');
    if (!cmp) return;
    const r = cmp.getBoundingClientRect();
    if (!r.width) return;
    setCmpX(Math.min(100, Math.max(0, ((x - r.left) / r.width) * 100)));
    cmp.style.setProperty('--x', CMP_X + '%');
  }
  main.addEventListener('pointerdown', (e) => {
    const t = e.target;
    if (!(t instanceof Element) || !t.closest('#cmp') || t.closest('.zoom')) return;
    dividerDrag = true;
    moveDivider(e.clientX);
    e.preventDefault();
  });
  window.addEventListener('pointermove', (e) => {
    if (dividerDrag) moveDivider(e.clientX);
  });
  window.addEventListener('pointerup', () => {
    dividerDrag = false;
  });

  // Horizontal swipes over the compare area step through the looks in the manual mode.
  main.addEventListener('wheel', (e) => {
    const t = e.target;
    if (!(t instanceof Element) || !t.closest(SWIPE_AREA) || S.mode !== 'manual') return;
    if (Math.abs(e.deltaX) <= Math.abs(e.deltaY)) return;
    e.preventDefault();
    const d = swipeStep(e.deltaX, Date.now());
    if (d) stepLook(d);
  }, { passive: false });

  // Arrow keys step the looks, except in form fields (a focused slider moves instead), while
  // the large view is open, and where no looks are shown; there they keep scrolling.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
    const t = e.target;
    if (t instanceof Element && t.closest('input,textarea,select')) return;
    if (bigId != null || S.mode !== 'manual' || VIEW !== 'main') return;
    e.preventDefault();
    stepLook(e.key === 'ArrowRight' ? 1 : -1);
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      if (bigId != null) closeBig();
      return;
    }
    if ((e.key === 'b' || e.key === 'B') && !e.repeat && bigId != null) showBefore();
  });
  document.addEventListener('keyup', (e) => {
    if ((e.key === 'b' || e.key === 'B') && bigId != null && bigAfter) showAfter();
  });

  big.addEventListener('click', closeBig);

  // One or three columns: rebuilt only when the main area crosses the threshold.
  let resizeTimer = 0;
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      if (VIEW !== 'main') return;
      const wide = main.classList.contains('wide');
      const w = main.clientWidth;
      if ((wide && w < WIDE_MIN) || (!wide && w >= WIDE_MIN)) render();
    }, RESIZE_MS);
  });
})();
