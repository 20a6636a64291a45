// The interface scope's entry: names on window first (the engine may answer as soon as the
// first view asks), then the listeners, then the first view.
import './window-names.js';
import './interaction/events.js';
import './startup.js';
