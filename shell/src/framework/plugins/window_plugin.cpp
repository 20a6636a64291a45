// "plugin:window|…" and "plugin:webview|…": queries about the calling window.
#include "framework/app.hpp"
#include "framework/plugins/args.hpp"
#include "framework/plugins/plugin_util.hpp"

namespace zl::fw {

namespace {

// The window a command is about: the "label" argument, else the calling window.
CommandReply with_target(App& app, const CommandCall& call, const std::string& caller,
                         const std::function<CommandReply(Window&)>& f) {
  // A malformed "label" fails with the argument error, and an absent one means the caller. An
  // unknown label answers "window not found".
  Args args(call.args);
  auto label = args.optional_name("label");
  if (!args.ok()) return fail(args.error());
  Window* w = app.platform().window(label.value_or(caller));
  if (!w) return fail("window not found");
  return f(*w);
}

nlohmann::json size_json(Size s) { return {{"width", s.width}, {"height", s.height}}; }
nlohmann::json pos_json(Position p) { return {{"x", p.x}, {"y", p.y}}; }

// No monitor becomes JSON null, so current_monitor and primary_monitor answer null instead of
// failing.
nlohmann::json monitor_json(const std::optional<Monitor>& m) {
  if (!m) return nullptr;
  return {{"name", m->name}, {"size", size_json(m->size)}, {"position", pos_json(m->position)},
          {"scaleFactor", m->scale_factor}};
}

// Always fails. `what` is kept as a pointer, and only string literals are passed here.
CommandFn not_here(const char* what) {
  return [what](App&, const CommandCall&, const std::string&) {
    return fail(std::string(what) + " is not available on this platform");
  };
}

// Turns a getter into a command that resolves the target window and wraps the getter's value in a
// success reply.
CommandFn query(std::function<nlohmann::json(Window&)> f) {
  return [f = std::move(f)](App& app, const CommandCall& call, const std::string& caller) {
    return with_target(app, call, caller, [&](Window& w) { return ok(f(w)); });
  };
}

}  // namespace

std::unique_ptr<Plugin> make_window_plugin() {
  // No pool is given, so these run on the thread that handles the command. is_closable and
  // is_minimizable are always true, is_always_on_top is always false, and is_maximizable mirrors
  // is_resizable.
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
    {"get_all_windows", [](App& app, const CommandCall&, const std::string&) { return ok(app.platform().window_labels()); }},
    {"current_monitor", query([](Window& w) { return monitor_json(w.current_monitor()); })},
    {"primary_monitor", [](App& app, const CommandCall&, const std::string&) { return ok(monitor_json(app.platform().primary_monitor())); }},
    {"available_monitors", [](App& app, const CommandCall&, const std::string&) {
       nlohmann::json list = nlohmann::json::array();
       for (auto& m : app.platform().monitors()) list.push_back(monitor_json(m));
       return ok(list);
     }},
    {"monitor_from_point", [](App& app, const CommandCall& c, const std::string&) {
       Args args(c.args);
       auto px = args.number("x");
       auto py = args.number("y");
       if (!args.ok()) return fail(args.error());
       // Left and top edges are inclusive, right and bottom exclusive. A monitor at x 0 with width
       // 1920 holds x 1919.5 but not 1920, so a shared edge belongs to the monitor on the right.
       // The first match wins, and no match answers null.
       const double x = *px, y = *py;
       for (auto& m : app.platform().monitors())
         if (x >= m.position.x && y >= m.position.y && x < m.position.x + m.size.width && y < m.position.y + m.size.height)
           return ok(monitor_json(m));
       return ok(nullptr);
     }},
    {"cursor_position", [](App& app, const CommandCall&, const std::string&) {
       auto p = app.platform().cursor_position();
       // No pointer position is a failure, not null.
       return p ? ok(pos_json(*p)) : fail("no pointer");
     }},
    {"internal_toggle_maximize", [](App& app, const CommandCall& c, const std::string& caller) {
       // Honors a "label" argument like the queries do, and acts on that window.
       return with_target(app, c, caller, [](Window& w) {
         w.toggle_maximize();
         return ok(nullptr);
       });
     }},
    {"activity_name", not_here("activity_name")},
    {"scene_identifier", not_here("scene_identifier")},
  });
}

std::unique_ptr<Plugin> make_webview_plugin() {
  return make_table_plugin("webview", {
    {"get_all_webviews", [](App& app, const CommandCall&, const std::string&) {
       nlohmann::json list = nlohmann::json::array();
       // Each window is reported as one webview whose label equals its window label.
       for (auto& label : app.platform().window_labels()) list.push_back({{"label", label}, {"windowLabel", label}});
       return ok(list);
     }},
    {"internal_toggle_devtools", not_here("the web inspector")},
    {"webview_size", query([](Window& w) { return size_json(w.inner_size()); })},
    {"webview_position", query([](Window&) { return pos_json({0, 0}); })},
  });
}

}  // namespace zl::fw
