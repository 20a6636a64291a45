#pragma once
#include <memory>
#include <vector>

#include "framework/plugin.hpp"

namespace zl::fw {

// The framework's core plugins in registration order: path, event, window, webview,
// app, resources, image, menu.
std::vector<std::unique_ptr<Plugin>> make_core_plugins();

// Version of this web-view framework layer, reported by the app plugin.
inline constexpr const char* FRAMEWORK_VERSION = "1.0.0";

}  // namespace zl::fw

namespace zl::fw {
// The link-opener plugin ("opener"), added by the application's start-up.
std::unique_ptr<Plugin> make_opener_plugin();
}  // namespace zl::fw
