// The folder picker of the desktop window, for the application's own pages: the part of the
// File System Access interface that the Lab uses (showDirectoryPicker, directory and file
// handles, writable files), on top of the window's native folder chooser; and
// zlResumeFolders, the folders the window kept from a page whose process was lost.
(function () {
  var invoke = window.__zlInvoke;
  if (typeof invoke !== 'function' || 'showDirectoryPicker' in window) return;

  var FOLDER_MARK = 'application/x-zl-folder';
  var DIRECTORY_INPUT_MARK = 'application/x-zl-directory-input';
  var CHUNK = 4 * 1024 * 1024;
  var inputClick = HTMLInputElement.prototype.click;

  function domError(name, message) {
    return new DOMException(message, name);
  }

  function hex(bytes) {
    var out = '';
    for (var i = 0; i < bytes.length; i++) out += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);
    return out;
  }

  // A new nonce, announced to the window before the chooser's mark carries it: the window
  // opens a chooser only for a mark that this document announced.
  function announcedNonce() {
    var nonce = hex(crypto.getRandomValues(new Uint8Array(16)));
    invoke('plugin:folders|announce', { nonce: nonce }).catch(function () {});
    return nonce;
  }

  // A piece of a file as bytes.
  function bytesOf(blob) {
    return blob.arrayBuffer().then(function (buffer) { return new Uint8Array(buffer); });
  }

  function nativeError(e) {
    return new Error(typeof e === 'string' ? e : e && e.message ? e.message : String(e));
  }

  // A name that stays inside the folder it is given to, holds no control character and is
  // none of the window's own temporary files (the window checks the same).
  function plainName(name) {
    return typeof name === 'string' && name !== '' && name !== '.' && name !== '..' &&
      !/[\/\u0000-\u001f\u007f-\u009f]/.test(name) && !/^\.zl-[0-9a-fA-F]{16}\.part$/.test(name);
  }

  function iterate(list) {
    var i = 0;
    var it = {
      next: function () { return Promise.resolve(i < list.length ? { value: list[i++], done: false } : { value: undefined, done: true }); }
    };
    it[Symbol.asyncIterator] = function () { return it; };
    return it;
  }

  // --- a folder to load: its files came as disk-backed File objects through the file input
  function ReadFile(name, file) {
    this.kind = 'file';
    this.name = name;
    this.getFile = function () { return Promise.resolve(file); };
  }

  function ReadFolder(name) {
    var kids = [];
    this.kind = 'directory';
    this.name = name;
    this.values = function () { return iterate(kids.slice()); };
    this._add = function (h) { kids.push(h); return h; };
  }

  // A file whose name is no UTF-8 cannot be opened by the web view. It stands in as a file
  // under its name as far as that can be read, whose reading fails with the reason, so that a
  // load counts and names it like any other file that fails.
  var UNREADABLE_NAME_TEXT = 'Dateiname nicht lesbar';
  function unreadableFile(name) {
    var file = new File([' '], name);
    function refuse() { return Promise.reject(new Error(UNREADABLE_NAME_TEXT)); }
    function refuseNow() { throw new Error(UNREADABLE_NAME_TEXT); }
    Object.defineProperty(file, 'arrayBuffer', { value: refuse });
    Object.defineProperty(file, 'text', { value: refuse });
    Object.defineProperty(file, 'slice', { value: refuseNow });
    Object.defineProperty(file, 'stream', { value: refuseNow });
    return file;
  }

  function readTree(answer, files) {
    var root = new ReadFolder(answer.name);
    var folders = { '': root };
    var entries = answer.entries || [];
    var opened = entries.filter(function (e) { return typeof e === 'string'; }).length;
    if (!files || files.length !== opened) throw new Error('Der Ordner hat sich beim Lesen geändert.');
    var next = 0;
    entries.forEach(function (entry) {
      var rel = typeof entry === 'string' ? entry : entry.unreadable;
      var file = typeof entry === 'string' ? files[next++] : null;
      var parts = rel.split('/');
      var path = '';
      var parent = root;
      for (var k = 0; k < parts.length - 1; k++) {
        path = path ? path + '/' + parts[k] : parts[k];
        parent = folders[path] || (folders[path] = parent._add(new ReadFolder(parts[k])));
      }
      var name = parts[parts.length - 1];
      parent._add(new ReadFile(name, file || unreadableFile(name)));
    });
    return root;
  }

  // --- a folder to write into: reached through the handle the window gave out for it.
  // The bytes travel, as bytes, through the native call entry, which only this document has;
  // the window takes no file data from any other road.
  function Writable(writer) {
    var queue = Promise.resolve();
    var closed = false;
    // The bytes go to disk a slice at a time, so a large file is never held whole: one slice is
    // on its way while the one before it is written, and the next one is read meanwhile.
    function send(blob) {
      var at = 0;
      function read() {
        if (at >= blob.size) return null;
        var slice = blob.slice(at, at + CHUNK);
        at += CHUNK;
        var bytes = bytesOf(slice);
        bytes.catch(function () {});  // looked at in turn below
        return bytes;
      }
      var last = Promise.resolve();  // the write of the slice sent last
      function step(reading) {
        if (!reading) return last;
        return reading.then(function (bytes) {
          var written = invoke('plugin:folders|write', { writer: writer }, bytes).catch(function (e) { throw nativeError(e); });
          written.catch(function () {});  // looked at in turn below
          var before = last;
          last = written;
          var following = read();
          return before.then(function () { return step(following); });
        });
      }
      return step(read());
    }
    function enqueue(step) {
      var run = queue.then(function () {
        if (closed) throw new TypeError('The file is closed.');
        return step();
      });
      queue = run.catch(function () {});
      return run;
    }
    this.write = function (data) {
      return enqueue(function () {
        if (data && typeof data === 'object' && data.type === 'write' && 'data' in data) {
          if (data.position !== undefined) throw new TypeError('Writing at a position is not supported.');
          data = data.data;
        }
        return send(data instanceof Blob ? data : new Blob([data]));
      });
    };
    this.close = function () {
      return enqueue(function () {
        closed = true;
        return invoke('plugin:folders|close_writable', { writer: writer }).then(function () {}, function (e) { throw nativeError(e); });
      });
    };
    this.abort = function () {
      closed = true;
      return invoke('plugin:folders|abort_writable', { writer: writer }).then(function () {}, function (e) { throw nativeError(e); });
    };
  }

  function WriteFile(handle, name) {
    this.kind = 'file';
    this.name = name;
    this.getFile = function () { return Promise.reject(domError('NotAllowedError', 'This folder was chosen for writing only.')); };
    this.createWritable = function () {
      return invoke('plugin:folders|open_writable', { handle: handle, name: name }).then(
        function (r) { return new Writable(r.writer); },
        function (e) { throw nativeError(e); });
    };
  }

  function WriteFolder(handle, name) {
    this.kind = 'directory';
    this.name = name;
    this.values = function () {
      return { next: function () { return Promise.reject(domError('NotAllowedError', 'This folder was chosen for writing only.')); } };
    };
    this.getFileHandle = function (fileName, options) {
      if (!plainName(fileName)) return Promise.reject(new TypeError('Name is not allowed.'));
      if (!options || !options.create) return Promise.reject(domError('NotAllowedError', 'This folder was chosen for writing only.'));
      return Promise.resolve(new WriteFile(handle, fileName));
    };
  }

  // The web view may collect a file input that no page object holds while its chooser is
  // open, and the choice then reaches nobody; each one is held until its chooser answers.
  var choosing = new Set();
  function holdUntilAnswered(el) {
    if (!(el instanceof HTMLInputElement) || el.type !== 'file' || choosing.has(el)) return;
    choosing.add(el);
    function answered() {
      choosing.delete(el);
      el.removeEventListener('change', answered);
      el.removeEventListener('cancel', answered);
    }
    el.addEventListener('change', answered);
    el.addEventListener('cancel', answered);
  }

  // --- the picker: a marked file input opens the window's folder chooser within the user's
  // click (a resume mark has the window answer without one); the folder as a handle of `mode`.
  function folderThroughInput(kind, mode, id) {
    if (navigator.userActivation && !navigator.userActivation.isActive)
      return Promise.reject(domError('SecurityError', 'Must be handling a user gesture to show a file picker.'));
    var nonce = announcedNonce();
    var input = document.createElement('input');
    input.type = 'file';
    input.multiple = true;
    input.accept = [FOLDER_MARK, kind, nonce, hex(new TextEncoder().encode(id))].join('.');
    return new Promise(function (resolve, reject) {
      var settled = false;
      function answered() {
        if (settled) return;
        settled = true;
        invoke('plugin:folders|picked', { nonce: nonce }).then(function (a) {
          if (a.cancelled) return reject(domError('AbortError', 'The user aborted a request.'));
          if (a.error) return reject(new Error(a.error));
          resolve(mode === 'read' ? readTree(a, input.files) : new WriteFolder(a.handle, a.name));
        }).catch(function (e) { reject(e instanceof Error ? e : nativeError(e)); });
      }
      input.addEventListener('change', answered);
      input.addEventListener('cancel', answered);
      holdUntilAnswered(input);
      inputClick.call(input);
    });
  }

  function showDirectoryPicker(options) {
    options = options || {};
    var mode = options.mode === undefined ? 'read' : options.mode;
    var id = options.id === undefined ? '' : String(options.id);
    if (mode !== 'read' && mode !== 'readwrite') return Promise.reject(new TypeError('Unknown mode.'));
    if (id && !/^[A-Za-z0-9_-]{1,32}$/.test(id)) return Promise.reject(new TypeError('Invalid id.'));
    return folderThroughInput(mode, mode, id);
  }

  // --- the folders a page whose process was lost had chosen, each to be taken once by the
  // page loaded again: their names, the folder to read (its files through a file input, like a
  // pick) and the folder to write into.
  function nativeCall(command) {
    return invoke('plugin:folders|' + command).catch(function (e) { throw nativeError(e); });
  }
  var resumeFolders = Object.freeze({
    offer: function () {
      return nativeCall('resume_offer').then(function (a) { return { input: a.input, target: a.target }; });
    },
    input: function () { return folderThroughInput('resume', 'read', ''); },
    target: function () {
      return nativeCall('resume_target').then(function (a) { return new WriteFolder(a.handle, a.name); });
    }
  });

  // A directory input gets the window's folder chooser too, with a fresh mark for each click.
  function markDirectoryInput(el) {
    if (!(el instanceof HTMLInputElement) || el.type !== 'file' || !el.webkitdirectory) return;
    var own = el.accept.split(',').filter(function (t) { return t && t.indexOf(DIRECTORY_INPUT_MARK) !== 0; });
    el.accept = own.concat([DIRECTORY_INPUT_MARK + '.' + announcedNonce()]).join(',');
  }
  HTMLInputElement.prototype.click = function () {
    markDirectoryInput(this);
    holdUntilAnswered(this);
    return inputClick.apply(this, arguments);
  };
  document.addEventListener('click', function (e) { markDirectoryInput(e.target); }, true);

  Object.defineProperty(window, 'showDirectoryPicker', { value: showDirectoryPicker, writable: false, configurable: false });
  Object.defineProperty(window, 'zlResumeFolders', { value: resumeFolders, writable: false, configurable: false });
})();
