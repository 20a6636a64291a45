/*
 * Parses a navigation target with GLib's relaxed URI parser and decides whether the web view may
 * follow it. App content, inline schemes, host-less URLs and localhost names stay in the view.
 * Outside http(s) addresses go to the given opener and are cancelled.
 */
#include "window/navigation.hpp"

#include <glib.h>

#include "framework/app_origin.hpp"

namespace zl::window {

namespace {
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}
}  // namespace

std::optional<ParsedUrl> parse_url(const std::string& text) {
  // ENCODED leaves percent escapes as written. A null result makes the caller refuse the
  // navigation.
  GUri* uri = g_uri_parse(text.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr);
  if (!uri) return std::nullopt;
  ParsedUrl out;
  out.scheme = lower(g_uri_get_scheme(uri));
  out.text = text;
  const char* host = g_uri_get_host(uri);
  if (host && *host) {
    std::string h = host;
    // Only http(s) hosts are lower-cased, so "LOCALHOST" still matches below. Hosts of other
    // schemes keep their letter case.
    out.host = (out.scheme == "http" || out.scheme == "https") ? lower(h) : h;
  }
  g_uri_unref(uri);
  return out;
}

bool allow_navigation(const ParsedUrl& url, const OpenExternal& open_external) {
  const std::string& s = url.scheme;
  if (s == fw::APP_CONTENT_SCHEME || s == "asset" || s == "about" || s == "blob" || s == "data") return true;
  if (!url.host) return true;
  const std::string& host = *url.host;
  static constexpr std::string_view kLocal = ".localhost";
  // The length check rejects a bare ".localhost" (10 bytes), while "a.localhost" (11 bytes)
  // passes.
  if (host == "localhost" || (host.size() > kLocal.size() && host.ends_with(kLocal))) return true;
  if (s == "https" || s == "http") {
    open_external(url.text);  // success or failure alike: the web view stays where it is
    return false;
  }
  // A URL with a host and any other scheme, such as ftp, is left to the web view.
  return true;
}

}  // namespace zl::window
