#include "framework/call_script.hpp"

#include <nlohmann/json.hpp>

#include "framework/app_origin.hpp"

namespace zl::fw {

namespace {
constexpr std::string_view kTemplate = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[@CHANNEL@];
  if (!channel || window.__zlInvoke || location.origin !== @ORIGIN@) return;
  var key = @KEY@;
  var maxDepth = @MAX_DEPTH@;
  var refused = {
    'function': 'a function cannot be passed to native code',
    'symbol': 'a Symbol cannot be passed to native code',
    'bigint': 'a BigInt cannot be passed to native code'
  };
  function Refusal(text) { this.text = text; }
  // The call goes over as JSON text that we make here, so that every value is either sent as
  // JSON or refused with a reason; the web view's own copy of an object left such calls hanging.
  function encode(cmd, payload) {
    var depth = new WeakMap();
    try {
      return JSON.stringify({ cmd: String(cmd), payload: payload, key: key }, function (name, value) {
        if (refused[typeof value]) throw new Refusal(refused[typeof value]);
        if (value !== null && typeof value === 'object') {
          var d = (depth.get(this) || 0) + 1;
          if (d > maxDepth + 1) throw new Refusal('nested more than ' + maxDepth + ' levels deep');
          depth.set(value, d);
        }
        return value;
      });
    } catch (e) {
      throw 'invalid arguments: ' + (e instanceof Refusal ? e.text : e && e.message || String(e));
    }
  }
  function invoke(cmd, args) {
    var message;
    try {
      message = encode(cmd, args === undefined ? {} : args);
    } catch (text) {
      return Promise.reject(text);
    }
    return channel.postMessage(message).then(
      function (value) { return value; },
      function (err) { throw err && typeof err.message === 'string' ? err.message : String(err); }
    );
  }
  Object.defineProperty(window, '__zlInvoke', { value: invoke, enumerable: false, configurable: false, writable: false });
})();
)JS";

void replace(std::string& text, std::string_view marker, const std::string& value) {
  auto at = text.find(marker);
  text.replace(at, marker.size(), value);
}
}  // namespace

std::string render_call_script(std::string_view invoke_key) {
  std::string script(kTemplate);
  replace(script, "@CHANNEL@", nlohmann::json(std::string(INVOKE_CHANNEL)).dump());
  replace(script, "@ORIGIN@", nlohmann::json(std::string(APP_ORIGIN)).dump());
  replace(script, "@KEY@", nlohmann::json(std::string(invoke_key)).dump());
  replace(script, "@MAX_DEPTH@", std::to_string(MAX_ARGUMENT_DEPTH));
  return script;
}

}  // namespace zl::fw
