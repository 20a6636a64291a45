/*
 * Turns the page's `lh_fetch` command into one upstream exchange answered exactly once, and
 * handles the cancel command. `accept` reads the JSON arguments into a ProxyRequest and checks the
 * URL against the members prefix, answering refusals on the calling thread. `dispatch_lh_fetch`
 * then registers the cancel id, if any, and runs `exchange` on the blocking pool, which calls
 * fetch_upstream and turns its result into a success reply or an error text. The cancellations
 * registry is the shared state: an id is added before the exchange starts and removed after its
 * answer, and the cancel command sets its flag in between.
 */
#include <charconv>
#include <cstdio>
#include <exception>

#include "framework/excerpt.hpp"
#include "framework/task_pool.hpp"
#include "proxy/cancellations.hpp"
#include "proxy/proxy.hpp"

namespace zl::proxy {

#ifndef ZL_MEMBERS_ORIGIN
#error "ZL_MEMBERS_ORIGIN must be set by the build"
#endif
// The trailing "/" means a URL must name a path under the origin; the bare origin, or a host whose
// name merely begins with the origin's, fails the prefix.
const std::string_view MEMBERS_URL_PREFIX = ZL_MEMBERS_ORIGIN "/";

namespace {

using json = nlohmann::json;

constexpr std::string_view COMMAND = "lh_fetch";

// A JSON string written the way the page-side error texts have always shown it:
// quoted, with control characters escaped.
std::string debug_string(const std::string& s) {
  // A newline becomes backslash-n inside the quotes; a string holding a, newline, b gives "a\nb".
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string float_text(double d) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s = ec == std::errc() ? std::string(buf, end) : std::to_string(d);
  // Shortest fixed form, with ".0" added to whole numbers: 2.0 gives "2.0", 0.5 stays "0.5".
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // keep it visibly a float
  return s;
}

// What was found, for "invalid type: {found}, expected {wanted}".
std::string found(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    // Strings are cut by excerpt before quoting, so a huge argument does not swell the error.
    case json::value_t::string: return "string " + debug_string(zl::fw::excerpt(v.get_ref<const std::string&>()));
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    default: return "unknown";
  }
}

std::string arg_error(std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(COMMAND) + "`: " + std::string(detail);
}

// A body of 5 gives "invalid args `body` for command `lh_fetch`: invalid type: integer `5`,
// expected a string".
std::string type_error(std::string_view key, const json& v, std::string_view wanted) {
  return arg_error(key, "invalid type: " + found(v) + ", expected " + std::string(wanted));
}

// The value of `key`, or nullptr when the payload has none (also when it is not an object).
const json* lookup(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

// url, then method, must be strings, so a missing url is reported first; a payload that is no
// object reports url missing. body and headers may be absent or null, and a non-string header
// value is reported under "headers".
std::variant<ProxyRequest, std::string> read_proxy_request(const json& args) {
  if (args.is_binary()) {
    return arg_error("url",
                     "command lh_fetch expected a value for key url but the IPC call used a bytes payload");
  }
  ProxyRequest req;
  for (const char* key : {"url", "method"}) {
    const json* v = lookup(args, key);
    if (!v) return arg_error(key, std::string("command lh_fetch missing required key ") + key);
    if (!v->is_string()) return type_error(key, *v, "a string");
    (std::string_view(key) == "url" ? req.url : req.method) = v->get<std::string>();
  }
  if (const json* v = lookup(args, "body"); v && !v->is_null()) {
    if (!v->is_string()) return type_error("body", *v, "a string");
    req.body = v->get<std::string>();
  }
  if (const json* v = lookup(args, "headers"); v && !v->is_null()) {
    if (!v->is_object()) return type_error("headers", *v, "a map");
    HeaderMap headers;
    for (const auto& [name, value] : v->items()) {
      if (!value.is_string()) return type_error("headers", value, "a string");
      headers.emplace(name, value.get<std::string>());
    }
    req.headers = std::move(headers);
  }
  return req;
}

// Plain text comparison with no URL parsing; nullopt allows, and the same rule judges redirect
// targets.
std::optional<std::string> check_members_url(std::string_view url, std::string_view prefix) {
  if (url.size() >= prefix.size() && url.substr(0, prefix.size()) == prefix) return std::nullopt;
  return std::string("nicht erlaubt");
}

json reply_json(const ProxyReply& reply) {
  json headers = json::object();
  for (const auto& [name, value] : reply.headers) headers[name] = value;
  return json{{"status", reply.status}, {"headers", std::move(headers)}, {"body", reply.body}};
}

namespace {

// Sends exactly one reply through the resolver: the JSON of a ProxyReply, or the text as a
// failure.
void answer(const zl::fw::Resolver& resolver, FetchResult result) {
  if (auto* reply = std::get_if<ProxyReply>(&result)) {
    resolver(zl::fw::CommandReply::success(reply_json(*reply)));
  } else {
    resolver(zl::fw::CommandReply::failure(std::get<std::string>(std::move(result))));
  }
}

// The request when the call may go upstream; otherwise the call has been answered.
std::optional<ProxyRequest> accept(const zl::fw::CommandCall& call, std::string_view prefix) {
  try {
    auto read = read_proxy_request(call.args);
    if (auto* error = std::get_if<std::string>(&read)) {
      answer(call.resolver, std::move(*error));
      return std::nullopt;
    }
    auto& req = std::get<ProxyRequest>(read);
    if (auto refused = check_members_url(req.url, prefix)) {
      answer(call.resolver, std::move(*refused));
      return std::nullopt;
    }
    return std::move(req);
  } catch (const std::exception& e) {
    // Out of memory and the like: the page still gets its one answer.
    answer(call.resolver, std::string(e.what()));
    return std::nullopt;
  }
}

// An exception from fetch_upstream still answers the page; the id leaves the registry only after
// the answer, on success and failure alike.
void exchange(ProxyRequest req, const zl::fw::Resolver& resolver, const ExchangeRules& rules,
              const std::optional<std::string>& id, const CancelFlag& flag) {
  try {
    answer(resolver, fetch_upstream(std::move(req.url), std::move(req.method), std::move(req.body),
                                    std::move(req.headers), rules, flag.get()));
  } catch (const std::exception& e) {
    answer(resolver, std::string(e.what()));
  }
  if (id) cancellations().remove(*id);
}

// The exchange's flag when the page gave it an id to cancel it by. Taken before the exchange
// starts, so that a cancel sent right after the call finds it.
CancelFlag cancel_flag(const std::optional<std::string>& id) { return id ? cancellations().add(*id) : nullptr; }

}  // namespace

// Runs the exchange on the calling thread, which blocks until the page has its answer.
void lh_fetch(zl::fw::CommandCall call, const ExchangeRules& rules) {
  auto req = accept(call, rules.allowed_prefix);
  if (!req) return;
  const auto id = cancel_id(call.args);
  exchange(std::move(*req), call.resolver, rules, id, cancel_flag(id));
}

void dispatch_lh_fetch(zl::fw::CommandCall& call, const ExchangeRules& rules) {
  // Refusals need no thread, so they never wait behind exchanges that hold the pool.
  auto req = accept(call, rules.allowed_prefix);
  if (!req) return;
  auto id = cancel_id(call.args);
  auto flag = cancel_flag(id);
  // Everything the task uses is moved or copied in, the flag shared with the registry; `rules`
  // must be copied because dispatch_command passes a temporary.
  zl::fw::blocking_pool().spawn(
      [req = std::move(*req), resolver = std::move(call.resolver), rules, id = std::move(id), flag]() mutable {
        exchange(std::move(req), resolver, rules, id, flag);
      });
}

// True when the call was one of the two commands handled here; other names are left untouched for
// another handler.
bool dispatch_command(zl::fw::CommandCall& call) {
  if (call.name == CANCEL_COMMAND) {
    const auto id = cancel_id(call.args);
    // True only when a valid id matched an exchange under way; an invalid id answers false without
    // touching the registry.
    call.resolver(zl::fw::CommandReply::success(id && cancellations().cancel(*id)));
    return true;
  }
  if (call.name != COMMAND) return false;
  dispatch_lh_fetch(call, ExchangeRules{});
  return true;
}

}  // namespace zl::proxy
