#pragma once
// A plugin: a named group of commands reached as "plugin:<name>|<command>", with an
// optional script that the framework runs in the pages.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/command.hpp"

namespace zl::fw {

class App;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // An error text ends the build of the application.
  virtual std::optional<std::string> initialize(App&, const nlohmann::json& /*settings*/) { return std::nullopt; }
  virtual std::string page_script() const { return {}; }
  // A service of the window for the application's own pages only: its page script is
  // injected into those pages alone, and its commands are not in the permission catalogue
  // (the invoke key and the origin are still checked for every call).
  virtual bool own_pages_only() const { return false; }
  // False when the plugin has no such command.
  virtual bool handle(App& app, const std::string& command, CommandCall& call, const std::string& window_label) = 0;
};

// Plugins by registered name, in registration order; a later plugin of the same name replaces the earlier.
class PluginStore {
 public:
  void add(std::unique_ptr<Plugin> plugin);
  Plugin* find(const std::string& name) const;
  const std::vector<std::unique_ptr<Plugin>>& all() const { return plugins_; }
  std::vector<std::unique_ptr<Plugin>> take_all() { return std::move(plugins_); }

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

}  // namespace zl::fw
