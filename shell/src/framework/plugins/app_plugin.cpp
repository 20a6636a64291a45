// "plugin:app|…": the application's identity.
#include "framework/app.hpp"
#include "framework/core_plugins.hpp"
#include "framework/plugins/plugin_util.hpp"

namespace zl::fw {

std::unique_ptr<Plugin> make_app_plugin() {
  // Application-level listeners are for events of mobile systems (such as a back button);
  // none of them happens here, so a listener is only given an id.
  auto next_listener = std::make_shared<std::uint32_t>(1);
  return make_table_plugin("app", {
    {"register_listener", [next_listener](App&, const CommandCall&, const std::string&) { return ok((*next_listener)++); }},
    {"remove_listener", [](App&, const CommandCall&, const std::string&) { return ok(nullptr); }},
    {"version", [](App& a, const CommandCall&, const std::string&) { return ok(a.config().package.version.text()); }},
    {"name", [](App& a, const CommandCall&, const std::string&) { return ok(a.config().package.name); }},
    {"identifier", [](App& a, const CommandCall&, const std::string&) { return ok(a.config().identifier); }},
    {"tauri_version", [](App&, const CommandCall&, const std::string&) { return ok(FRAMEWORK_VERSION); }},
    {"bundle_type", [](App&, const CommandCall&, const std::string&) { return ok(nullptr); }},
    {"supports_multiple_windows", [](App&, const CommandCall&, const std::string&) { return ok(true); }},
  });
}

}  // namespace zl::fw
