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
  return script;
}

}  // namespace zl::fw
