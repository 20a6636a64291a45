// "plugin:app|…": the application's identity.
#include "framework/app.hpp"
#include "framework/core_plugins.hpp"
#include "framework/plugins/plugin_util.hpp"

namespace zl::fw {

std::unique_ptr<Plugin> make_app_plugin() {
  return make_table_plugin("app", {
    {"version", [](App& a, const CommandCall&, const std::string&) { return ok(a.config().package.version.text()); }},
    {"name", [](App& a, const CommandCall&, const std::string&) { return ok(a.config().package.name); }},
    {"identifier", [](App& a, const CommandCall&, const std::string&) { return ok(a.config().identifier); }},
    {"tauri_version", [](App&, const CommandCall&, const std::string&) { return ok(FRAMEWORK_VERSION); }},
    {"bundle_type", [](App&, const CommandCall&, const std::string&) { return ok(nullptr); }},
    {"supports_multiple_windows", [](App&, const CommandCall&, const std::string&) { return ok(true); }},
  });
}

}  // namespace zl::fw
