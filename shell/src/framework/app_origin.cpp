/*
 * Decides whether a URL belongs to the application's own content origin.
 */
#include "framework/app_origin.hpp"

namespace zl::fw {

bool is_app_origin_url(std::string_view url) {
  if (!url.starts_with(APP_ORIGIN)) return false;
  auto rest = url.substr(APP_ORIGIN.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace zl::fw
