/*
 * Builds plugins whose commands are looked up by name in a map, each function giving the reply.
 * The reply goes to call.resolver either at once on the calling thread or later from a worker of
 * the pool given at construction. Also assembles the core plugin list in a fixed order.
 */
#include "framework/plugins/plugin_util.hpp"

#include "framework/core_plugins.hpp"
#include "framework/task_pool.hpp"

namespace zl::fw {

namespace {
class TablePlugin final : public Plugin {
 public:
  TablePlugin(std::string name, std::map<std::string, CommandFn> commands, TaskPool* pool)
      : name_(std::move(name)), commands_(std::move(commands)), pool_(pool) {}
  std::string name() const override { return name_; }
  bool handle(App& app, const std::string& command, CommandCall& call, const std::string& window_label) override {
    auto it = commands_.find(command);
    // An unknown command returns false without answering.
    if (it == commands_.end()) return false;
    if (!pool_) {
      call.resolver(it->second(app, call, window_label));
      return true;
    }
    // The call is moved into the task, so the caller's copy is left moved-from. The window label
    // is copied, while app is captured by reference and must outlive the queued task.
    pool_->spawn([&app, fn = it->second, call = std::move(call), window_label] { call.resolver(fn(app, call, window_label)); });
    return true;
  }

 private:
  std::string name_;
  std::map<std::string, CommandFn> commands_;
  TaskPool* pool_;
};
}  // namespace

std::unique_ptr<Plugin> make_table_plugin(std::string name, std::map<std::string, CommandFn> commands, TaskPool* pool) {
  return std::make_unique<TablePlugin>(std::move(name), std::move(commands), pool);
}

std::vector<std::unique_ptr<Plugin>> make_core_plugins() {
  std::vector<std::unique_ptr<Plugin>> v;
  v.push_back(make_path_plugin());
  v.push_back(make_event_plugin());
  v.push_back(make_window_plugin());
  v.push_back(make_webview_plugin());
  v.push_back(make_app_plugin());
  v.push_back(make_resources_plugin());
  v.push_back(make_image_plugin());
  v.push_back(make_menu_plugin());
  return v;
}

}  // namespace zl::fw
