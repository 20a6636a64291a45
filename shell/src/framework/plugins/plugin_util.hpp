#pragma once
// Plugins whose commands are rows of a table: name -> function giving the reply.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "framework/command.hpp"
#include "framework/plugin.hpp"

namespace zl::fw {

using CommandFn = std::function<CommandReply(App&, const CommandCall&, const std::string& window_label)>;

class TaskPool;

// With `pool`, each command runs there and answers from there, never on the main thread.
std::unique_ptr<Plugin> make_table_plugin(std::string name, std::map<std::string, CommandFn> commands,
                                          TaskPool* pool = nullptr);

inline CommandReply ok(nlohmann::json v) { return CommandReply::success(std::move(v)); }
inline CommandReply fail(std::string text) { return CommandReply::failure(std::move(text)); }

std::unique_ptr<Plugin> make_app_plugin();
std::unique_ptr<Plugin> make_window_plugin();
std::unique_ptr<Plugin> make_webview_plugin();
std::unique_ptr<Plugin> make_path_plugin();
std::unique_ptr<Plugin> make_event_plugin();
std::unique_ptr<Plugin> make_resources_plugin();
std::unique_ptr<Plugin> make_image_plugin();
std::unique_ptr<Plugin> make_menu_plugin();

}  // namespace zl::fw
