/*
 * Builds the spec for the application's main window and hands it to the framework. The window
 * loads the app origin's root, injects the desktop integration script and passes dropped files to
 * the page. Each navigation is checked through parse_url and allow_navigation.
 */
#include "window/main_window.hpp"

#include "framework/app_origin.hpp"
#include "integration/desktop_integration.hpp"
#include "window/navigation.hpp"

namespace zl::window {

std::optional<std::string> create_main_window(fw::App& app) {
  fw::WindowSpec spec;
  spec.label = MAIN_WINDOW_LABEL;
  spec.url = std::string(fw::APP_ORIGIN) + "/";
  spec.title = app.config().package.name;
  spec.inner_size = {1440.0, 900.0};
  spec.min_inner_size = {960.0, 600.0};
  spec.maximized = true;
  spec.background = {28, 28, 30, 255};
  spec.scripts.push_back({std::string(integration::DESKTOP_INTEGRATION_SCRIPT), false, {}});
  fw::App* handle = &app;
  spec.allow_navigation = [handle](const std::string& text) {
    auto url = parse_url(text);
    // A URL that GLib cannot parse is refused. The opener's result is discarded because
    // allow_navigation cancels an outside http(s) navigation either way.
    if (!url) return false;
    return allow_navigation(*url, [handle](const std::string& u) { (void)handle->platform().open_external(u); });
  };
  spec.file_drops_to_page = true;
  return app.create_window(std::move(spec));
}

}  // namespace zl::window
