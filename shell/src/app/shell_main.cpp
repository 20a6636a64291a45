/*
 * Assembles the application: it registers the opener and folders plugins, a command handler and
 * main-window setup, builds the configuration from the embedded store on its own thread, then
 * builds and runs the app. A failed build is fatal, so the process only ever ends from inside run.
 */
#include "app/shell_main.hpp"

#include "app/config_thread.hpp"
#include "assets/asset_store.hpp"
#include "framework/app.hpp"
#include "framework/core_plugins.hpp"
#include "folders/folders_plugin.hpp"
#include "framework/fatal.hpp"
#include "proxy/proxy.hpp"
#include "window/main_window.hpp"

namespace zl::app {

namespace {
void on_run_event(fw::App&, fw::RunEvent) {}  // nothing stops the exit when the last window closes
}  // namespace

void shell_main(std::vector<std::string> args, std::unique_ptr<fw::Platform> platform, fw::CommandHandler commands) {
  fw::AppBuilder builder;
  builder.plugin(fw::make_opener_plugin());
  builder.plugin(folders::make_folders_plugin());
  // A null handler or platform falls back to the proxy dispatcher or the build's own platform.
  builder.invoke_handler(commands ? commands : &proxy::dispatch_command);
  builder.setup(&window::create_main_window);
  builder.platform(platform ? std::move(platform) : fw::make_platform());

  config::BuiltinConfig config = build_config_on_thread(assets::embedded_asset_store());

  auto built = builder.build(std::move(config), std::move(args));
  if (!built.app) fw::fatal(std::string(STARTUP_FAILURE_TEXT) + ": " + built.error);
  built.app->run(&on_run_event);
}

}  // namespace zl::app
