// "plugin:window|…" and "plugin:webview|…": queries about the calling window.
#include "framework/app.hpp"
#include "framework/plugins/plugin_util.hpp"

namespace zl::fw {

namespace {

// The window a command is about: the "label" argument, else the calling window.
Window* target(App& app, const CommandCall& call, const std::string& caller) {
  std::string label = caller;
  if (call.args.is_object() && call.args.contains("label") && call.args["label"].is_string())
    label = call.args["label"].get<std::string>();
  return app.platform().window(label);
}

nlohmann::json size_json(Size s) { return {{"width", s.width}, {"height", s.height}}; }
nlohmann::json pos_json(Position p) { return {{"x", p.x}, {"y", p.y}}; }

CommandFn query(std::function<nlohmann::json(Window&)> f) {
  return [f = std::move(f)](App& app, const CommandCall& call, const std::string& caller) {
    Window* w = target(app, call, caller);
    if (!w) return fail("window not found");
    return ok(f(*w));
  };
}

}  // namespace

std::unique_ptr<Plugin> make_window_plugin() {
  return make_table_plugin("window", {
    {"title", query([](Window& w) { return nlohmann::json(w.title()); })},
    {"inner_size", query([](Window& w) { return size_json(w.inner_size()); })},
    {"outer_size", query([](Window& w) { return size_json(w.outer_size()); })},
    {"inner_position", query([](Window& w) { return pos_json(w.inner_position()); })},
    {"outer_position", query([](Window& w) { return pos_json(w.outer_position()); })},
    {"scale_factor", query([](Window& w) { return nlohmann::json(w.scale_factor()); })},
    {"is_maximized", query([](Window& w) { return nlohmann::json(w.is_maximized()); })},
    {"is_minimized", query([](Window& w) { return nlohmann::json(w.is_minimized()); })},
    {"is_fullscreen", query([](Window& w) { return nlohmann::json(w.is_fullscreen()); })},
    {"is_focused", query([](Window& w) { return nlohmann::json(w.is_focused()); })},
    {"is_decorated", query([](Window& w) { return nlohmann::json(w.is_decorated()); })},
    {"is_resizable", query([](Window& w) { return nlohmann::json(w.is_resizable()); })},
    {"is_visible", query([](Window& w) { return nlohmann::json(w.is_visible()); })},
    {"is_enabled", query([](Window& w) { return nlohmann::json(w.is_enabled()); })},
    {"is_closable", query([](Window&) { return nlohmann::json(true); })},
    {"is_maximizable", query([](Window& w) { return nlohmann::json(w.is_resizable()); })},
    {"is_minimizable", query([](Window&) { return nlohmann::json(true); })},
    {"is_always_on_top", query([](Window&) { return nlohmann::json(false); })},
    {"theme", query([](Window& w) { return nlohmann::json(w.theme()); })},
    {"get_all_windows", [](App& app, const CommandCall&, const std::string&) {
       nlohmann::json labels = nlohmann::json::array();
       if (app.platform().window("main")) labels.push_back("main");
       return ok(labels);
     }},
  });
}

std::unique_ptr<Plugin> make_webview_plugin() {
  return make_table_plugin("webview", {
    {"get_all_webviews", [](App& app, const CommandCall&, const std::string&) {
       nlohmann::json list = nlohmann::json::array();
       if (app.platform().window("main")) list.push_back({{"label", "main"}, {"windowLabel", "main"}});
       return ok(list);
     }},
    {"webview_size", query([](Window& w) { return size_json(w.inner_size()); })},
    {"webview_position", query([](Window&) { return pos_json({0, 0}); })},
  });
}

}  // namespace zl::fw
