#pragma once
// The app-content scheme's answer to one page request: path handling, lookup with fallbacks to the
// start page, decompression, content type and headers.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_store.hpp"

namespace zl::assets {

struct AssetResponse {
  int status;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::vector<std::uint8_t> body;
};

// Answers a request for `request_url` (origin, path, maybe a query and a fragment; method and
// headers play no part). `app_origin` goes into "Access-Control-Allow-Origin".
AssetResponse serve_asset(const AssetStore& store, std::string_view request_url, std::string_view app_origin);

// Steps of the request road, exposed for the scheme handler's own checks and for tests.
// The requested path: query and fragment cut, origin removed, one trailing "/" removed,
// percent-decoded (invalid UTF-8 -> U+FFFD), "" -> "index.html", else one leading "/" removed.
std::string requested_path(std::string_view request_url);
// A store key: "/" + the path's segments ("/" or "\" separated, empty and "." dropped) joined by "/".
std::string asset_key(std::string_view path);

}  // namespace zl::assets
