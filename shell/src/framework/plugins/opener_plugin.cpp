// The link opener, registered as "opener": opens URLs and files with the system's
// default handler (through GIO, never through a shell).
#include <gio/gio.h>

#include "framework/app.hpp"
#include "framework/excerpt.hpp"
#include "framework/plugins/args.hpp"
#include "framework/plugins/plugin_util.hpp"
#include "integration/desktop_integration.hpp"

namespace zl::fw {

namespace {

// Returns nullopt on success and the GLib message on failure, freeing the GError here. The text
// "could not open" is used when GIO fails without setting an error.
std::optional<std::string> launch_uri(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::nullopt;
  std::string text = error ? error->message : "could not open";
  if (error) g_error_free(error);
  return text;
}

// Shows the item's folder; the file managers' common D-Bus interface selects the item itself.
std::optional<std::string> reveal(const std::string& path) {
  // First asks a file manager over the session bus, waiting at most 2000 ms. If there is no bus,
  // no answer or an error, it falls back to opening the parent folder with launch_uri. A nullopt
  // result means something was shown.
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bool shown = false;
  if (bus) {
    // "^as" takes a NULL-terminated string array. The second argument of ShowItems, the startup
    // id, is passed as an empty string.
    const char* uris[] = {uri, nullptr};
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                              "org.freedesktop.FileManager1", "ShowItems",
                                              g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              2000, nullptr, nullptr);
    if (r) {
      shown = true;
      g_variant_unref(r);
    }
    // g_bus_get_sync hands back a new reference, released here once the call is done.
    g_object_unref(bus);
  }
  std::optional<std::string> result;
  if (!shown) {
    GFile* parent = g_file_get_parent(file);
    char* parent_uri = parent ? g_file_get_uri(parent) : nullptr;
    // A path with no parent, such as "/", gets "no parent folder" instead of a launch.
    result = parent_uri ? launch_uri(parent_uri) : std::optional<std::string>("no parent folder");
    g_free(parent_uri);
    if (parent) g_object_unref(parent);
  }
  if (error) g_error_free(error);
  g_free(uri);
  g_object_unref(file);
  return result;
}

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() {
  class Opener final : public Plugin {
   public:
    std::string name() const override { return "opener"; }
    std::string page_script() const override { return std::string(integration::OPENER_PAGE_SCRIPT); }
    // The three known commands are each answered through call.resolver, and handle returns true
    // for them. Any other command returns false without an answer.
    bool handle(App& app, const std::string& command, CommandCall& call, const std::string&) override {
      Args args(call.args);
      if (command == "open_external_url") {
        auto url = args.text("url");
        if (!url) {
          call.resolver(fail(args.error()));
          return true;
        }
        // Naming a program to open it with is never allowed.
        if (!args.any("with").is_null() || permissions::check_open_url(app.config().permissions, *url)) {
          call.resolver(fail("Not allowed to open url " + excerpt(*url)));
          return true;
        }
        auto err = app.platform().open_external(*url);
        call.resolver(err ? fail(*err) : ok(nullptr));
        return true;
      }
      if (command == "open_path") {
        auto path = args.path("path");
        if (!path) {
          call.resolver(fail(args.error()));
          return true;
        }
        // The path is turned into a file URI by GIO and then opened with the default handler.
        GFile* f = g_file_new_for_path(path->c_str());
        char* uri = g_file_get_uri(f);
        auto err = launch_uri(uri);
        g_free(uri);
        g_object_unref(f);
        call.resolver(err ? fail(*err) : ok(nullptr));
        return true;
      }
      if (command == "reveal_item_in_dir") {
        // One path, or the first of a list of them.
        std::string path = args.optional_path("path").value_or("");
        // "paths" is read only when "path" gave nothing and the arguments are still valid. An
        // empty list leaves path empty, which ends in "no path given".
        if (path.empty() && args.ok() && !args.any("paths").is_null())
          if (auto paths = args.paths("paths"); paths && !paths->empty()) path = paths->front();
        if (!args.ok() || path.empty()) {
          // A bad argument reports its own error; only valid but absent input gets the generic
          // text.
          call.resolver(fail(args.ok() ? "no path given" : args.error()));
          return true;
        }
        auto err = reveal(path);
        call.resolver(err ? fail(*err) : ok(nullptr));
        return true;
      }
      return false;
    }
  };
  return std::make_unique<Opener>();
}

}  // namespace zl::fw
