// The engine scope's entry. WEB is the one name it gives the page; the interface's ZL and
// toast are the only names it takes from there.
import { WEB } from './handlers.js';

window.WEB = WEB;
