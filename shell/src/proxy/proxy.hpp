#pragma once
// The application's one native command, `lh_fetch`: forwards a page's request to the
// members' web service and answers with status, headers and the body in Base64.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "framework/command.hpp"

namespace zl::proxy {

// The members' web service origin followed by "/"; only URLs starting with it are forwarded.
extern const std::string_view MEMBERS_URL_PREFIX;

// The most (decoded) response-body bytes accepted; a longer body fails the exchange.
inline constexpr std::size_t MAX_PROXY_BODY = 64u * 1024 * 1024;

using HeaderMap = std::map<std::string, std::string>;

struct ProxyRequest {
  std::string url;
  std::string method;
  std::optional<std::string> body;
  std::optional<HeaderMap> headers;
};

struct ProxyReply {
  std::uint16_t status = 0;
  HeaderMap headers;  // lower-case name -> first value
  std::string body;   // Base64, standard alphabet, padded
};

// A reply, or the error text that rejects the page's call.
using FetchResult = std::variant<ProxyReply, std::string>;

// Application command handler: takes `lh_fetch` (runs it as a task of its own, true),
// leaves every other name to the framework (false).
bool dispatch_command(zl::fw::CommandCall& call);

// The command itself: reads the arguments, checks the URL against `members_prefix`, runs
// the exchange and answers through the call's resolver exactly once. Blocks the calling
// thread for the whole exchange. `members_prefix` is a test seam.
void lh_fetch(zl::fw::CommandCall call, std::string_view members_prefix = MEMBERS_URL_PREFIX);

// Argument reading: the request, or the argument error text.
std::variant<ProxyRequest, std::string> read_proxy_request(const nlohmann::json& args);

// nullopt when `url` starts with `prefix` byte for byte, else "nicht erlaubt".
std::optional<std::string> check_members_url(std::string_view url, std::string_view prefix = MEMBERS_URL_PREFIX);

// One blocking HTTP exchange (redirects included); never reports an HTTP status as an error.
FetchResult fetch_upstream(std::string url, std::string method, std::optional<std::string> body,
                           std::optional<HeaderMap> headers);

// The reply as the page receives it: {status, headers, body}.
nlohmann::json reply_json(const ProxyReply& reply);

std::string base64_encode(std::string_view bytes);

}  // namespace zl::proxy
