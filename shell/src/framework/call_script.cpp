#include "framework/call_script.hpp"

#include <nlohmann/json.hpp>

#include "framework/app_origin.hpp"

namespace zl::fw {

namespace {
// Calls and answers travel as events on the document, with text details ("id:message" and
// "id:" + "v" or "e" + text), the one form that passes between script worlds unchanged.
constexpr std::string_view kTemplate = R"JS((function () {
  if (window.__zlInvoke || location.origin !== @ORIGIN@) return;
  var key = @KEY@;
  var pending = {};
  var next = 1;
  document.addEventListener('zl-invoke-answer', function (e) {
    var d = e.detail;
    var colon = typeof d === 'string' ? d.indexOf(':') : -1;
    var waiting = colon > 0 && pending[d.slice(0, colon)];
    if (!waiting) return;
    delete pending[d.slice(0, colon)];
    if (d.charAt(colon + 1) === 'v') waiting.resolve(JSON.parse(d.slice(colon + 2)));
    else waiting.reject(d.slice(colon + 2));
  });
  var channel = {
    postMessage: function (message) {
      return new Promise(function (resolve, reject) {
        var text = JSON.stringify(message);
        var id = String(next++);
        pending[id] = { resolve: resolve, reject: reject };
        document.dispatchEvent(new CustomEvent('zl-invoke-call', { detail: id + ':' + text }));
      });
    }
  };
  function invoke(cmd, args) {
    var payload = args === undefined ? {} : args;
    return channel.postMessage({ cmd: String(cmd), payload: payload, key: key }).then(
      function (value) { return value; },
      function (err) { throw err && typeof err.message === 'string' ? err.message : String(err); }
    );
  }
  Object.defineProperty(window, '__zlInvoke', { value: invoke, enumerable: false, configurable: false, writable: false });
})();
)JS";

constexpr std::string_view kBridge = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[@CHANNEL@];
  if (!channel || location.origin !== @ORIGIN@) return;
  function answer(id, kind, text) {
    document.dispatchEvent(new CustomEvent('zl-invoke-answer', { detail: id + ':' + kind + text }));
  }
  document.addEventListener('zl-invoke-call', function (e) {
    var d = e.detail;
    var colon = typeof d === 'string' ? d.indexOf(':') : -1;
    if (colon < 1) return;
    var id = d.slice(0, colon);
    var message;
    try {
      message = JSON.parse(d.slice(colon + 1));
    } catch (err) {
      return answer(id, 'e', 'invalid page-to-native call');
    }
    channel.postMessage(message).then(
      function (json) { answer(id, 'v', json); },
      function (err) { answer(id, 'e', err && typeof err.message === 'string' ? err.message : String(err)); }
    );
  });
})();
)JS";

void replace(std::string& text, std::string_view marker, const std::string& value) {
  auto at = text.find(marker);
  text.replace(at, marker.size(), value);
}
}  // namespace

std::string render_call_script(std::string_view invoke_key) {
  std::string script(kTemplate);
  replace(script, "@ORIGIN@", nlohmann::json(std::string(APP_ORIGIN)).dump());
  replace(script, "@KEY@", nlohmann::json(std::string(invoke_key)).dump());
  return script;
}

std::string render_bridge_script() {
  std::string script(kBridge);
  replace(script, "@CHANNEL@", nlohmann::json(std::string(INVOKE_CHANNEL)).dump());
  replace(script, "@ORIGIN@", nlohmann::json(std::string(APP_ORIGIN)).dump());
  return script;
}

}  // namespace zl::fw
