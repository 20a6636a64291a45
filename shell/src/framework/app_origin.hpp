#pragma once
#include <string_view>

namespace zl::fw {

// The custom scheme that serves the embedded pages. Web storage belongs to the origin
// built from it, so the name must never change between releases.
inline constexpr std::string_view APP_CONTENT_SCHEME = "zandor";
// The web view here cannot answer http:// URLs itself, so the pages live on the scheme directly.
inline constexpr std::string_view APP_ORIGIN = "zandor://localhost";

// True when `url` is a page of the application's own content.
bool is_app_origin_url(std::string_view url);

}  // namespace zl::fw
