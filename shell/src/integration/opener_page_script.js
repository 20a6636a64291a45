(function () {
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = e.composedPath ? e.composedPath() : [];
    var a = null;
    for (var i = 0; i < path.length; i++) {
      if (path[i] instanceof HTMLAnchorElement) {
        a = path[i];
        break;
      }
    }
    if (!a || !a.href) return;
    if (a.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(a.protocol) < 0) return;
    e.preventDefault();
    window.__zlInvoke('plugin:opener|open_external_url', { url: a.href });
  });
})();
