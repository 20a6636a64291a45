#pragma once
// The navigation rule of window `main`: stay on the application's own content and on
// local or inline addresses; hand outside web addresses to the system's browser.
#include <functional>
#include <optional>
#include <string>

namespace zl::window {

struct ParsedUrl {
  std::string scheme;               // lower case, without ":"
  std::optional<std::string> host;  // none when the URL has no authority or an empty one
  std::string text;                 // the whole URL as given
};

// Parses like the web view does: scheme in lower case, and for http and https the host too.
std::optional<ParsedUrl> parse_url(const std::string& text);

using OpenExternal = std::function<void(const std::string& url)>;

// True lets the web view navigate. For outside http(s) addresses `open_external` gets the
// URL's whole text and the navigation is cancelled.
bool allow_navigation(const ParsedUrl& url, const OpenExternal& open_external);

}  // namespace zl::window
