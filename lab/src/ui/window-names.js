// Every name the interface puts on window, in one place. The engine's scope reaches the
// interface only through ZL and toast; the rest is for scripts the desktop program runs in the
// page (its probes read the batch and the busy state, and drive a pick, an export or a view).
import { apply } from './interaction/requests.js';
import { render } from './interaction/render.js';
import { ZL } from './protocol.js';
import { S } from './settings.js';
import { BUSY, ITEMS, send } from './state.js';
import { toast } from './toast.js';

Object.assign(window, { ZL, toast, S, send, render, apply });

// These two are replaced as a whole while the page runs, so they are read live.
Object.defineProperties(window, {
  ITEMS: { get: () => ITEMS, configurable: true },
  BUSY: { get: () => BUSY, configurable: true },
});
