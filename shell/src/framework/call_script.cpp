/*
 * Renders the two scripts of the page-to-native road and formats the replies they carry. The call
 * entry runs in the page's world and sends each call as an event on the document. The bridge runs
 * in INVOKE_WORLD, passes that event's text to the web view's message channel, and returns the
 * answer as another event. reply_text produces the success text that the bridge then hands back to
 * the entry.
 */
#include "framework/call_script.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "framework/app_origin.hpp"
#include "framework/base64.hpp"

namespace zl::fw {

namespace {
// Calls and answers travel as events on the document, with text details ("id:message" and
// "id:" + "v", "b" or "e" + text), the one form that passes between script worlds unchanged;
// a call with bytes has the detail {call: "id:message", bytes: Uint8Array}, which the web view
// copies into the other world as it is.
constexpr std::string_view kTemplate = R"JS((function () {
  if (window.__zlInvoke || location.origin !== @ORIGIN@) return;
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
  // Taken now, before any page script could replace them.
  var tagOf = Object.prototype.toString;
  var isView = ArrayBuffer.isView;
  function isBytes(value) { return isView.call(ArrayBuffer, value) && tagOf.call(value) === '[object Uint8Array]'; }
  var fromBase64 = Uint8Array.fromBase64, decode64 = window.atob;
  function bytesOf(text) {
    if (typeof fromBase64 === 'function') return fromBase64.call(Uint8Array, text);
    var bin = decode64.call(window, text), out = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }
  var pending = {};
  var next = 1;
  document.addEventListener('zl-invoke-answer', function (e) {
    var d = e.detail;
    var colon = typeof d === 'string' ? d.indexOf(':') : -1;
    var waiting = colon > 0 && pending[d.slice(0, colon)];
    if (!waiting) return;
    delete pending[d.slice(0, colon)];
    var kind = d.charAt(colon + 1);
    if (kind === 'v') waiting.resolve(JSON.parse(d.slice(colon + 2)));
    else if (kind === 'b') waiting.resolve(bytesOf(d.slice(colon + 2)));
    else waiting.reject(d.slice(colon + 2));
  });
  var channel = {
    postMessage: function (text, bytes) {
      return new Promise(function (resolve, reject) {
        var id = String(next++);
        pending[id] = { resolve: resolve, reject: reject };
        var call = id + ':' + text;
        document.dispatchEvent(new CustomEvent('zl-invoke-call', { detail: bytes ? { call: call, bytes: bytes } : call }));
      });
    }
  };
  // `bytes`, when given, must be a Uint8Array: it reaches native code as bytes, beside the
  // arguments.
  function invoke(cmd, args, bytes) {
    var message;
    try {
      message = encode(cmd, args === undefined ? {} : args);
      if (bytes !== undefined && !isBytes(bytes)) throw 'invalid arguments: the bytes must be a Uint8Array';
    } catch (text) {
      return Promise.reject(text);
    }
    return channel.postMessage(message, bytes).then(
      function (value) { return value; },
      function (err) { throw err && typeof err.message === 'string' ? err.message : String(err); }
    );
  }
  Object.defineProperty(window, '__zlInvoke', { value: invoke, enumerable: false, configurable: false, writable: false });
})();
)JS";

// The bridge prefixes each answer with a kind. A reply text starting with "b" is passed on with an
// empty kind, so "b" plus the Base64 reaches the entry as "id:b…" and is decoded to bytes; JSON
// text gets "v", as in "id:v{…}". A call with bytes goes through __zlSendBytes when the web
// process provides it, and is otherwise answered with an error.
constexpr std::string_view kBridge = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[@CHANNEL@];
  if (!channel || location.origin !== @ORIGIN@) return;
  // The web process's own road for calls with bytes (see byte_calls_extension.cpp).
  var sendBytes = typeof __zlSendBytes === 'function' ? __zlSendBytes : null;
  function answer(id, kind, text) {
    document.dispatchEvent(new CustomEvent('zl-invoke-answer', { detail: id + ':' + kind + text }));
  }
  function answerReply(id, text) { answer(id, text.charAt(0) === 'b' ? '' : 'v', text); }
  document.addEventListener('zl-invoke-call', function (e) {
    var d = e.detail;
    var withBytes = d !== null && typeof d === 'object';
    var bytes = withBytes ? d.bytes : undefined;
    if (withBytes) d = d.call;
    var colon = typeof d === 'string' ? d.indexOf(':') : -1;
    if (colon < 1) return;
    var id = d.slice(0, colon);
    if (withBytes) {
      if (!sendBytes) return answer(id, 'e', 'this window takes no calls with bytes');
      try {
        sendBytes(d.slice(colon + 1), bytes, function (ok, text) { ok ? answerReply(id, text) : answer(id, 'e', text); });
      } catch (err) {
        answer(id, 'e', err && typeof err.message === 'string' ? err.message : String(err));
      }
      return;
    }
    // The call is already JSON text made by the entry; native code parses and checks it.
    channel.postMessage(d.slice(colon + 1)).then(
      // JSON text, or "b" and the Base64 of a reply of bytes, which is handed on as it is.
      function (text) { answerReply(id, text); },
      function (err) { answer(id, 'e', err && typeof err.message === 'string' ? err.message : String(err)); }
    );
  });
})();
)JS";

// Only the first occurrence is replaced, and each marker appears exactly once in its template.
void replace(std::string& text, std::string_view marker, const std::string& value) {
  auto at = text.find(marker);
  text.replace(at, marker.size(), value);
}
}  // namespace

// The origin and key are inserted as JSON string literals, so they become quoted, escaped script
// strings; the depth goes in as a bare number, the same limit handle_invoke enforces.
std::string render_call_script(std::string_view invoke_key) {
  std::string script(kTemplate);
  replace(script, "@ORIGIN@", nlohmann::json(std::string(APP_ORIGIN)).dump());
  replace(script, "@KEY@", nlohmann::json(std::string(invoke_key)).dump());
  replace(script, "@MAX_DEPTH@", std::to_string(MAX_ARGUMENT_DEPTH));
  return script;
}

std::string reply_text(const CommandReply& reply) {
  // For example, the bytes 1, 2, 3 become "bAQID".
  if (reply.bytes) {
    std::string text(1, 'b');
    base64_append(text, *reply.bytes);
    return text;
  }
  // The dump is compact with non-ASCII left as is; invalid UTF-8 in strings is replaced rather
  // than throwing.
  return reply.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string render_bridge_script() {
  std::string script(kBridge);
  // The channel name is inserted as a quoted string and used as the key into the message handlers.
  replace(script, "@CHANNEL@", nlohmann::json(std::string(INVOKE_CHANNEL)).dump());
  replace(script, "@ORIGIN@", nlohmann::json(std::string(APP_ORIGIN)).dump());
  return script;
}

}  // namespace zl::fw
