import { zoomHud } from './zoomhud.js';

zoomHud();
