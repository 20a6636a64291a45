// Start-up: the first view, then the engine may load the demo pictures. Loading them keeps the
// page's only thread busy for a while, so it starts once the first view is on screen (the
// second animation frame comes after the first has been drawn).

import { render } from './interaction/render.js';
import { send } from './state.js';

render();
requestAnimationFrame(() => requestAnimationFrame(() => send('ready')));
