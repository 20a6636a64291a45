#pragma once
// The application's one native command, `lh_fetch`: forwards a page's request to the
// members' web service and answers with status, headers and the body in Base64.
#include <atomic>
#include <chrono>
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
// The largest request head (address, method and header lines) sent: libcurl's own limit is 1 MiB
// for the whole head, with room left here for the lines it adds itself.
inline constexpr std::size_t MAX_REQUEST_HEAD = 1000u * 1000;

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

// What every exchange keeps to: the only addresses it may reach (the first request and
// every redirect) and how long a peer may keep it waiting. Tests shorten the times.
struct ExchangeRules {
  std::string allowed_prefix = std::string(MEMBERS_URL_PREFIX);
  // Name resolution, TCP and TLS set-up together.
  std::chrono::seconds connect_timeout{30};
  // Less than one byte per second in either direction for this long ends the exchange;
  // a slow body that keeps moving goes on.
  std::chrono::seconds stall_timeout{30};
};

// Application command handler: takes `lh_fetch` and `lh_fetch_cancel` (true), leaves every
// other name to the framework (false). `lh_fetch_cancel` {cancel: id} stops the exchanges that
// a page started with that id beside their arguments; it answers whether one was under way.
inline constexpr std::string_view CANCEL_COMMAND = "lh_fetch_cancel";
bool dispatch_command(zl::fw::CommandCall& call);

// Takes one `lh_fetch` call: a call with bad arguments or a refused URL is answered at once,
// on the calling thread; an accepted one runs on the blocking pool.
void dispatch_lh_fetch(zl::fw::CommandCall& call, const ExchangeRules& rules);

// The command run to its end on the calling thread: reads the arguments, checks the URL,
// runs the exchange and answers through the call's resolver exactly once.
void lh_fetch(zl::fw::CommandCall call, const ExchangeRules& rules = {});

// Argument reading: the request, or the argument error text.
std::variant<ProxyRequest, std::string> read_proxy_request(const nlohmann::json& args);

// nullopt when `url` starts with `prefix` byte for byte, else "nicht erlaubt".
std::optional<std::string> check_members_url(std::string_view url, std::string_view prefix = MEMBERS_URL_PREFIX);

// Why a redirect from `from` to `to` may not be followed, or nullopt when it may: it must
// stay within `prefix` and never go from https to http.
std::optional<std::string> redirect_refusal(std::string_view from, std::string_view to, std::string_view prefix);

// One blocking HTTP exchange (redirects included); never reports an HTTP status as an error.
// Once `cancelled` is set the transfer stops and the connection closes.
FetchResult fetch_upstream(std::string url, std::string method, std::optional<std::string> body,
                           std::optional<HeaderMap> headers, const ExchangeRules& rules = {},
                           const std::atomic<bool>* cancelled = nullptr);

// The reply as the page receives it: {status, headers, body}.
nlohmann::json reply_json(const ProxyReply& reply);

std::string base64_encode(std::string_view bytes);

}  // namespace zl::proxy
