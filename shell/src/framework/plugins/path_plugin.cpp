// "plugin:path|…": path text operations and the user's well-known folders.
#include <glib.h>

#include <filesystem>
#include <map>

#include "framework/app.hpp"
#include "framework/plugins/args.hpp"
#include "framework/plugins/plugin_util.hpp"

namespace zl::fw {

namespace {

namespace fs = std::filesystem;

// Purely lexical, with no filesystem access. "a/./b/../c/" becomes "a/c/" and then "a/c", "/"
// stays "/", and "a/.." becomes ".".
std::string normal(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

// Well-known folders by their number, the same numbering the page-side API uses.
std::optional<std::string> base_directory(App& app, int which) {
  // g_get_user_special_dir can return NULL when the folder is not set up. That becomes nullopt,
  // and resolve_directory then answers "unknown path".
  auto special = [](GUserDirectory d) -> std::optional<std::string> {
    const char* p = g_get_user_special_dir(d);
    return p ? std::optional<std::string>(p) : std::nullopt;
  };
  const std::string id = app.config().identifier;
  // 4 and 5 share the data folder, and 14 and 15 share the app's data folder. Numbers 13–17 append
  // the configured identifier, so 17 gives data dir + "/" + id + "/logs". Numbers not listed, such
  // as 0, 11 or 19, give nullopt.
  switch (which) {
    case 1: return special(G_USER_DIRECTORY_MUSIC);
    case 2: return std::string(g_get_user_cache_dir());
    case 3: return std::string(g_get_user_config_dir());
    case 4: case 5: return std::string(g_get_user_data_dir());
    case 6: return special(G_USER_DIRECTORY_DOCUMENTS);
    case 7: return special(G_USER_DIRECTORY_DOWNLOAD);
    case 8: return special(G_USER_DIRECTORY_PICTURES);
    case 9: return special(G_USER_DIRECTORY_PUBLIC_SHARE);
    case 10: return special(G_USER_DIRECTORY_VIDEOS);
    case 12: return std::string(g_get_tmp_dir());
    case 13: return std::string(g_get_user_config_dir()) + "/" + id;
    case 14: case 15: return std::string(g_get_user_data_dir()) + "/" + id;
    case 16: return std::string(g_get_user_cache_dir()) + "/" + id;
    case 17: return std::string(g_get_user_data_dir()) + "/" + id + "/logs";
    case 18: return special(G_USER_DIRECTORY_DESKTOP);
    case 21: return std::string(g_get_home_dir());
    case 23: return special(G_USER_DIRECTORY_TEMPLATES);
    default: return std::nullopt;
  }
}

// A command of one path text.
CommandFn on_path(std::function<CommandReply(const std::string&)> f) {
  // A missing or invalid "path" fails with the argument error before f runs.
  return [f = std::move(f)](App&, const CommandCall& c, const std::string&) {
    Args args(c.args);
    auto p = args.path("path");
    return p ? f(*p) : fail(args.error());
  };
}

// A command of a list of path texts.
CommandFn on_paths(std::function<CommandReply(const std::vector<std::string>&)> f) {
  return [f = std::move(f)](App&, const CommandCall& c, const std::string&) {
    Args args(c.args);
    auto parts = args.paths("paths");
    return parts ? f(*parts) : fail(args.error());
  };
}

}  // namespace

std::unique_ptr<Plugin> make_path_plugin() {
  return make_table_plugin("path", {
    {"normalize", on_path([](const std::string& p) { return ok(normal(p)); })},
    {"join", on_paths([](const std::vector<std::string>& parts) {
       // Starts from an empty path, and an absolute part replaces everything before it: {"a",
       // "b/../c"} gives "a/c", while {"a", "/b"} gives "/b".
       fs::path joined;
       for (auto& p : parts) joined /= p;
       return ok(normal(joined));
     })},
    {"resolve", on_paths([](const std::vector<std::string>& parts) {
       std::error_code ec;
       // Starts from the working folder. If current_path fails, ec is set, joined starts empty and
       // the result is just the joined parts. Symbolic links are not followed.
       fs::path joined = fs::current_path(ec);
       for (auto& p : parts) joined /= p;
       return ok(normal(joined));
     })},
    {"dirname", on_path([](const std::string& p) {
       // Works on the normalized text: "a/b/" becomes "a/b" and then "a", "a" has no parent and
       // fails, and "/" answers "/".
       fs::path parent = fs::path(normal(p)).parent_path();
       return parent.empty() ? fail("path has no parent") : ok(parent.string());
     })},
    {"extname", on_path([](const std::string& p) {
       std::string ext = fs::path(p).extension().string();
       // extension() keeps the dot, so a size below 2 means none or a bare "." as in "file.".
       // "a.tar.gz" answers "gz".
       return ext.size() < 2 ? fail("path has no extension") : ok(ext.substr(1));
     })},
    {"basename", [](App&, const CommandCall& c, const std::string&) {
       Args args(c.args);
       auto p = args.path("path");
       auto ext = args.optional_name("ext");
       if (!args.ok()) return fail(args.error());
       std::string name = fs::path(normal(*p)).filename().string();
       // The suffix is cut only when strictly shorter than the name: "x.txt" with ".txt" gives
       // "x", but ".txt" stays. "/" has an empty file name and fails.
       if (ext && name.size() > ext->size() && name.ends_with(*ext)) name.resize(name.size() - ext->size());
       return name.empty() ? fail("path has no file name") : ok(name);
     }},
    {"is_absolute", on_path([](const std::string& p) { return ok(fs::path(p).is_absolute()); })},
    {"resolve_directory", [](App& app, const CommandCall& c, const std::string&) {
       Args args(c.args);
       auto directory = args.integer("directory");
       auto sub = args.optional_path("path");
       if (!args.ok()) return fail(args.error());
       // The range is checked before narrowing to int, so huge or negative numbers fail the same
       // way as unknown ones. An absolute sub path replaces the base.
       auto base = *directory >= 0 && *directory <= 64 ? base_directory(app, static_cast<int>(*directory)) : std::nullopt;
       if (!base) return fail("unknown path");
       fs::path out = *base;
       if (sub) out /= *sub;
       return ok(normal(out));
     }},
  });
}

}  // namespace zl::fw
