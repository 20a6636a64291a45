// Start-up: the first view, then the engine may load the demo pictures.
render();
send('ready');
