// "plugin:event|…": pages listen for named events and emit them; an emitted event reaches
// every window with a listener for it as a DOM event of that name on `window`, its payload
// in `detail`.
#include <map>
#include <set>

#include "framework/app.hpp"
#include "framework/plugins/plugin_util.hpp"

namespace zl::fw {

namespace {

struct Listeners {
  std::uint32_t next = 1;
  std::map<std::uint32_t, std::pair<std::string, std::string>> by_id;  // id -> (window label, event)
};

std::optional<std::string> event_name(const CommandCall& c) {
  if (!c.args.is_object() || !c.args.contains("event") || !c.args["event"].is_string()) return std::nullopt;
  std::string name = c.args["event"].get<std::string>();
  // The same rule as the page-side API: letters, digits, "-", "/", ":" and "_".
  if (name.empty()) return std::nullopt;
  for (char ch : name)
    if (!(isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '/' || ch == ':' || ch == '_'))
      return std::nullopt;
  return name;
}

void deliver(App& app, const std::string& label, const std::string& event, const nlohmann::json& payload) {
  Window* w = app.platform().window(label);
  if (!w) return;
  nlohmann::json detail = payload;
  w->evaluate_script("window.dispatchEvent(new CustomEvent(" + nlohmann::json(event).dump() + ", {detail: " +
                     detail.dump() + "}));");
}

CommandReply emit(App& app, Listeners& l, const CommandCall& c, const std::optional<std::string>& only_window) {
  auto name = event_name(c);
  if (!name) return fail("invalid event name");
  nlohmann::json payload = c.args.contains("payload") ? c.args["payload"] : nlohmann::json();
  std::set<std::string> windows;
  for (auto& [id, entry] : l.by_id)
    if (entry.second == *name && (!only_window || entry.first == *only_window)) windows.insert(entry.first);
  for (auto& label : windows) deliver(app, label, *name, payload);
  return ok(nullptr);
}

}  // namespace

std::unique_ptr<Plugin> make_event_plugin() {
  auto listeners = std::make_shared<Listeners>();
  return make_table_plugin("event", {
    {"listen", [listeners](App&, const CommandCall& c, const std::string& caller) {
       auto name = event_name(c);
       if (!name) return fail("invalid event name");
       std::uint32_t id = listeners->next++;
       listeners->by_id[id] = {caller, *name};
       return ok(id);
     }},
    {"unlisten", [listeners](App&, const CommandCall& c, const std::string&) {
       if (!c.args.is_object() || !c.args.contains("eventId") || !c.args["eventId"].is_number_unsigned())
         return fail("missing argument eventId");
       listeners->by_id.erase(c.args["eventId"].get<std::uint32_t>());
       return ok(nullptr);
     }},
    {"emit", [listeners](App& app, const CommandCall& c, const std::string&) { return emit(app, *listeners, c, std::nullopt); }},
    {"emit_to", [listeners](App& app, const CommandCall& c, const std::string&) {
       std::optional<std::string> target;
       if (c.args.is_object() && c.args.contains("target")) {
         const auto& t = c.args["target"];
         if (t.is_string()) target = t.get<std::string>();
         else if (t.is_object() && t.contains("label") && t["label"].is_string()) target = t["label"].get<std::string>();
       }
       if (!target) return fail("missing argument target");
       return emit(app, *listeners, c, target);
     }},
  });
}

}  // namespace zl::fw
