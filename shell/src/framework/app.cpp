/*
 * Assembles and runs the application. AppBuilder collects plugins, a command handler, a setup hook
 * and a platform backend, and build() moves them into a new App, sets up the platform's folders,
 * content scheme and invoke channel, then registers and initialises the plugins. Page calls reach
 * App::handle_invoke through the platform's invoke handler; it checks depth, shape, key, origin
 * and permission in that order, then hands the call to a plugin or to the command handler.
 * create_window puts the framework's scripts ahead of each window's own, and run() drives the
 * loop, runs the setup hook once and ends the process.
 */
#include "framework/app.hpp"

#include <cstdio>
#include <cstdlib>

#include <glib.h>

#include "assets/serve_asset.hpp"
#include "framework/app_origin.hpp"
#include "framework/call_script.hpp"
#include "framework/core_plugins.hpp"
#include "framework/fatal.hpp"
#include "framework/invoke_key.hpp"
#include "framework/json_depth.hpp"
#include "framework/page_recovery.hpp"
#include "framework/plugins/args.hpp"
#include "framework/task_pool.hpp"

namespace zl::fw {

// A plugin whose name is already in the store takes the old one's slot, so its position is kept
// and the old plugin is destroyed; any other name is appended.
void PluginStore::add(std::unique_ptr<Plugin> plugin) {
  for (auto& existing : plugins_) {
    if (existing->name() == plugin->name()) {
      existing = std::move(plugin);
      return;
    }
  }
  plugins_.push_back(std::move(plugin));
}

// Linear search by exact name; returns nullptr when no plugin matches.
Plugin* PluginStore::find(const std::string& name) const {
  for (auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

// The key is made once per builder, and the call script is rendered with it, so every window of
// the built App carries the same key that handle_invoke compares.
AppBuilder::AppBuilder() : invoke_key_(make_invoke_key()), call_script_(render_call_script(invoke_key_)) {}

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.add(std::move(plugin));
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  handler_ = handler;
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::platform(std::unique_ptr<Platform> platform) {
  platform_ = std::move(platform);
  return *this;
}

AppBuilder::Result AppBuilder::build(config::BuiltinConfig config, std::vector<std::string> args) {
  std::unique_ptr<App> app(new App());
  app->config_ = std::move(config);
  app->handler_ = handler_;
  app->setup_ = std::move(setup_);
  app->invoke_key_ = invoke_key_;
  app->call_script_ = call_script_;
  // Without a backend the build fails with an error text and no App.
  if (!platform_) return {nullptr, "no platform backend"};
  app->platform_ = std::move(platform_);

  // The web view's profile lives in the user's data folder, named after the identifier.
  const std::string& id = app->config_.identifier;
  PlatformSettings settings;
  // For example, with the default XDG folders the profile lands in ~/.local/share/<identifier> and
  // the cache in ~/.cache/<identifier>.
  settings.data_dir = std::string(g_get_user_data_dir()) + "/" + id;
  settings.cache_dir = std::string(g_get_user_cache_dir()) + "/" + id;
  app->data_dir_ = settings.data_dir;
  settings.content_scheme = std::string(APP_CONTENT_SCHEME);
  settings.invoke_channel = std::string(INVOKE_CHANNEL);
  settings.invoke_world = std::string(INVOKE_WORLD);
  const assets::AssetStore* store = app->config_.assets.get();
  // Lookup and decompression run on the worker pool, never on the main thread.
  settings.scheme_handler = [store](std::string url, std::function<void(SchemeResponse)> respond) {
    // The response is delivered from the pool thread that served the asset.
    async_pool().spawn([store, url = std::move(url), respond = std::move(respond)] {
      auto r = assets::serve_asset(*store, url, APP_ORIGIN);
      respond(SchemeResponse{r.status, std::move(r.headers), std::move(r.body)});
    });
  };
  // A raw pointer is enough here because the platform that holds this handler is owned by the App
  // itself.
  App* raw = app.get();
  settings.invoke_handler = [raw](InvokeMessage message, Resolver resolver) {
    raw->handle_invoke(std::move(message), std::move(resolver));
  };
  // A failed backend start aborts the build, and the init error text is kept in the result.
  if (auto err = app->platform_->init(settings)) return {nullptr, "event loop could not be created: " + *err};

  // The builder's plugins come first in the store; the core plugins follow, each
  // initialised as it is registered; then the builder's plugins are initialised in order.
  std::vector<Plugin*> builder_plugins;
  for (auto& p : plugins_.take_all()) {
    builder_plugins.push_back(p.get());
    app->plugins_.add(std::move(p));
  }
  for (auto& core : make_core_plugins()) {
    // Core plugins get null settings and are initialised before they are added, while the store
    // holds the builder's plugins and the core plugins registered before them.
    if (auto err = core->initialize(*app, nullptr)) return {nullptr, "plugin " + core->name() + ": " + *err};
    app->plugins_.add(std::move(core));
  }
  app->args_ = std::move(args);
  const auto& plugin_settings = app->config_.plugin_settings;
  for (Plugin* p : builder_plugins) {
    // Each builder plugin gets the plugin_settings entry under its own name, or null JSON when
    // there is none.
    nlohmann::json s = plugin_settings.contains(p->name()) ? plugin_settings[p->name()] : nlohmann::json();
    if (auto err = p->initialize(*app, s)) return {nullptr, "plugin " + p->name() + ": " + *err};
  }
  return {std::move(app), {}};
}

std::optional<std::string> App::create_window(WindowSpec spec) {
  std::vector<UserScript> scripts;
  // The call entry goes first and the bridge second, and only the bridge is placed in
  // INVOKE_WORLD; plugin scripts follow, then the spec's own scripts in their given order.
  scripts.push_back({call_script_, true, {}});
  scripts.push_back({render_bridge_script(), true, std::string(INVOKE_WORLD)});
  for (auto& p : plugins_.all())
    if (auto s = p->page_script(); !s.empty()) scripts.push_back({s, p->own_pages_only(), {}});
  for (auto& s : spec.scripts) scripts.push_back(std::move(s));
  spec.scripts = std::move(scripts);
  // Crash recovery is installed only when the caller did not supply its own handler for a page
  // process ending.
  if (!spec.on_page_process_ended) recover_crashed_pages(spec, *platform_);
  if (!spec.icon && config_.window_icon)
    spec.icon = WindowIconImage{config_.window_icon->rgba, config_.window_icon->width, config_.window_icon->height};
  return platform_->create_window(spec);
}

void App::handle_invoke(InvokeMessage message, Resolver resolver) {
  auto reject = [&](std::string text) { resolver(CommandReply::failure(std::move(text))); };
  // The message object itself is one level above the call's arguments.
  if (json_nests_deeper_than(message.json, MAX_ARGUMENT_DEPTH + 1))
    return reject("invalid arguments: nested more than " + std::to_string(MAX_ARGUMENT_DEPTH) + " levels deep");
  // Parsing without exceptions turns malformed text into a discarded value, which is not an object
  // and so fails the next check.
  nlohmann::json msg = nlohmann::json::parse(message.json, nullptr, false);
  if (!msg.is_object() || !msg["cmd"].is_string() || !msg["key"].is_string())
    return reject("invalid page-to-native call");
  // A call is refused unless it carries the key baked into this start's call script.
  if (msg["key"].get<std::string>() != invoke_key_) return reject("invalid invoke key");
  // Every command name is short; a long one is refused before it is looked up or repeated.
  if (msg["cmd"].get_ref<const std::string&>().size() > MAX_NAME_BYTES)
    return reject("invalid page-to-native call: command name longer than " + std::to_string(MAX_NAME_BYTES) + " bytes");
  const std::string cmd = msg["cmd"].get<std::string>();
  // A missing payload becomes an empty object, so handlers always receive an object when none was
  // sent.
  nlohmann::json payload = msg.contains("payload") ? msg["payload"] : nlohmann::json::object();

  // Only the application's own pages may call native code at all.
  const bool local = is_app_origin_url(message.page_url);
  if (!local) return reject("Command " + cmd + " not allowed by ACL");

  if (cmd.starts_with("plugin:")) {
    auto bar = cmd.find('|');
    // "plugin:" is 7 bytes long. For example, "plugin:opener|open_url" has its bar at 13, giving
    // the plugin name "opener" and the command "open_url".
    Plugin* plugin = bar == std::string::npos ? nullptr : plugins_.find(cmd.substr(7, bar - 7));
    // A plugin that serves only the app's own pages skips the permission table, since the origin
    // check above has already passed.
    if (!(plugin && plugin->own_pages_only()))
      if (auto refusal = permissions::check_access(config_.permissions, cmd, message.window_label,
                                                   message.webview_label, local))
        return reject(*refusal);
    if (bar == std::string::npos) return reject("Command " + cmd + " not found");
    std::string command = cmd.substr(bar + 1);
    CommandCall call{cmd, std::move(payload), std::move(resolver), std::move(message.bytes)};
    // A missing plugin, or one whose handle returns false, gets the same not-found answer.
    if (!plugin || !plugin->handle(*this, command, call, message.window_label))
      call.resolver(CommandReply::failure("Command " + cmd + " not found"));
    return;
  }

  CommandCall call{cmd, std::move(payload), std::move(resolver), std::move(message.bytes)};
  // Calls without the plugin prefix go to the application's handler; a false return means no such
  // command exists.
  if (!handler_ || !handler_(call)) call.resolver(CommandReply::failure("Command " + cmd + " not found"));
}

void App::run(RunEventHandler on_event) {
  int code = platform_->run([this, on_event] {
    // Windows of the configuration (there are none), the store's set-up, then the hook once.
    config_.assets->setup();
    if (setup_) {
      // The hook is moved out and cleared before it runs, so a second pass of this callback cannot
      // run it again.
      auto hook = std::move(setup_);
      setup_ = nullptr;
      if (auto err = hook(*this))
        fatal(std::string(SETUP_FAILURE_TEXT) + std::string(SETUP_HOOK_ERROR_TEXT) + *err);
    }
    if (on_event) on_event(*this, RunEvent::Ready);
  });
  // Nothing may keep the process alive once the last window is gone.
  if (on_event) on_event(*this, RunEvent::ExitRequested);
  if (on_event) on_event(*this, RunEvent::Exit);
  std::fflush(stdout);
  // _Exit skips static destructors and atexit handlers, so stdout is flushed first to keep
  // buffered output.
  std::_Exit(code);
}

}  // namespace zl::fw
