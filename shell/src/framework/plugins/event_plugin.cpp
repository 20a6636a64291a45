// "plugin:event|…": pages listen for named events and emit them; an emitted event reaches
// every window with a listener for it as a DOM event of that name on `window`, its payload
// in `detail`.
#include <map>
#include <set>

#include "framework/app.hpp"
#include "framework/plugins/args.hpp"
#include "framework/plugins/plugin_util.hpp"

namespace zl::fw {

namespace {

struct Listeners {
  std::uint32_t next = 1;
  std::map<std::uint32_t, std::pair<std::string, std::string>> by_id;  // id -> (window label, event)
};

// The event's name, or nothing with the error text in `args`.
std::optional<std::string> event_name(Args& args) {
  auto name = args.name("event");
  if (!name) return std::nullopt;
  // The same rule as the page-side API: letters, digits, "-", "/", ":" and "_".
  bool good = !name->empty();
  for (char ch : *name)
    if (!(isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '/' || ch == ':' || ch == '_')) good = false;
  return good ? name : std::nullopt;
}

CommandReply bad_event(const Args& args) { return fail(args.ok() ? "invalid event name" : args.error()); }

void deliver(App& app, const std::string& label, const std::string& event, const nlohmann::json& payload) {
  Window* w = app.platform().window(label);
  if (!w) return;
  nlohmann::json detail = payload;
  w->evaluate_script("window.dispatchEvent(new CustomEvent(" + nlohmann::json(event).dump() + ", {detail: " +
                     detail.dump() + "}));");
}

CommandReply emit(App& app, Listeners& l, const CommandCall& c, const std::optional<std::string>& only_window) {
  Args args(c.args);
  auto name = event_name(args);
  if (!name) return bad_event(args);
  const nlohmann::json& payload = args.any("payload");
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
       Args args(c.args);
       auto name = event_name(args);
       if (!name) return bad_event(args);
       std::uint32_t id = listeners->next++;
       listeners->by_id[id] = {caller, *name};
       return ok(id);
     }},
    {"unlisten", [listeners](App&, const CommandCall& c, const std::string&) {
       Args args(c.args);
       args.optional_name("event");  // the page names it too; the id alone decides
       auto id = args.u32("eventId");
       if (!id) return fail(args.error());
       listeners->by_id.erase(*id);
       return ok(nullptr);
     }},
    {"emit", [listeners](App& app, const CommandCall& c, const std::string&) { return emit(app, *listeners, c, std::nullopt); }},
    {"emit_to", [listeners](App& app, const CommandCall& c, const std::string&) {
       // The target: a window label, or an object with one.
       Args args(c.args);
       const nlohmann::json& t = args.any("target");
       std::optional<std::string> target;
       if (t.is_string()) {
         target = args.name("target");
         if (!target) return fail(args.error());
       } else if (t.is_object()) {
         Args inner(t);
         target = inner.name("label");
         if (!target) return fail("invalid argument target: " + inner.error());
       } else if (t.is_null()) {
         return fail("missing argument target");
       } else {
         return fail(std::string("invalid argument target: expected a string or an object, got ") + t.type_name());
       }
       return emit(app, *listeners, c, target);
     }},
  });
}

}  // namespace zl::fw
