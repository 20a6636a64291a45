#pragma once
// The application: builder, build, event loop and the page-to-native road.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/builtin_config.hpp"
#include "framework/command.hpp"
#include "framework/platform.hpp"
#include "framework/plugin.hpp"
#include "framework/resources.hpp"

namespace zl::fw {

class App;

// Called once on the main thread when the loop is ready; an error text is fatal.
using SetupHook = std::function<std::optional<std::string>(App&)>;

enum class RunEvent { Ready, ExitRequested, Exit };
using RunEventHandler = void (*)(App&, RunEvent);

inline constexpr std::string_view SETUP_FAILURE_TEXT = "Failed to setup app: ";
inline constexpr std::string_view SETUP_HOOK_ERROR_TEXT = "error encountered during setup hook: ";

class AppBuilder {
 public:
  AppBuilder();  // makes the per-start invoke key and renders the call script

  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  AppBuilder& invoke_handler(CommandHandler handler);
  AppBuilder& setup(SetupHook hook);
  // The desktop backend the application runs on.
  AppBuilder& platform(std::unique_ptr<Platform> platform);

  struct Result {
    std::unique_ptr<App> app;
    std::string error;  // diagnostic description when `app` is empty
  };
  Result build(config::BuiltinConfig config, std::vector<std::string> args);

  const std::string& invoke_key() const { return invoke_key_; }
  const std::string& call_script() const { return call_script_; }

 private:
  std::string invoke_key_;
  std::string call_script_;
  PluginStore plugins_;
  CommandHandler handler_ = nullptr;
  SetupHook setup_;
  std::unique_ptr<Platform> platform_;
};

class App {
 public:
  const config::BuiltinConfig& config() const { return config_; }
  Platform& platform() { return *platform_; }
  const PluginStore& plugins() const { return plugins_; }
  const std::vector<std::string>& args() const { return args_; }
  ResourceTable& resources() { return resources_; }
  // The program's own data folder (the web view's profile lives there too).
  const std::string& data_dir() const { return data_dir_; }

  // Creates a window: the framework's own scripts go before the window's own, and the
  // configured window icon is applied.
  std::optional<std::string> create_window(WindowSpec spec);

  // One page-to-native call: key, origin, permission, then plugin or command handler.
  void handle_invoke(InvokeMessage message, Resolver resolver);

  // Runs the event loop and ends the process with its exit code.
  [[noreturn]] void run(RunEventHandler on_event);

 private:
  friend class AppBuilder;
  App() = default;

  config::BuiltinConfig config_;
  std::unique_ptr<Platform> platform_;
  PluginStore plugins_;
  CommandHandler handler_ = nullptr;
  SetupHook setup_;
  std::string invoke_key_;
  std::string call_script_;
  std::vector<std::string> args_;
  std::string data_dir_;
  ResourceTable resources_;
};

}  // namespace zl::fw
