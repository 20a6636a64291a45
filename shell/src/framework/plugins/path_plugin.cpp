// "plugin:path|…": path text operations and the user's well-known folders.
#include <glib.h>

#include <filesystem>
#include <map>

#include "framework/app.hpp"
#include "framework/plugins/plugin_util.hpp"

namespace zl::fw {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> text_arg(const CommandCall& call, const char* key) {
  if (call.args.is_object() && call.args.contains(key) && call.args[key].is_string())
    return call.args[key].get<std::string>();
  return std::nullopt;
}

std::optional<std::vector<std::string>> list_arg(const CommandCall& call, const char* key) {
  if (!call.args.is_object() || !call.args.contains(key) || !call.args[key].is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (auto& v : call.args[key]) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

std::string normal(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

// Well-known folders by their number, the same numbering the page-side API uses.
std::optional<std::string> base_directory(App& app, int which) {
  auto special = [](GUserDirectory d) -> std::optional<std::string> {
    const char* p = g_get_user_special_dir(d);
    return p ? std::optional<std::string>(p) : std::nullopt;
  };
  const std::string id = app.config().identifier;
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

CommandReply missing(const char* what) { return fail(std::string("missing argument ") + what); }

}  // namespace

std::unique_ptr<Plugin> make_path_plugin() {
  return make_table_plugin("path", {
    {"normalize", [](App&, const CommandCall& c, const std::string&) {
       auto p = text_arg(c, "path");
       return p ? ok(normal(*p)) : missing("path");
     }},
    {"join", [](App&, const CommandCall& c, const std::string&) {
       auto parts = list_arg(c, "paths");
       if (!parts) return missing("paths");
       fs::path joined;
       for (auto& p : *parts) joined /= p;
       return ok(normal(joined));
     }},
    {"resolve", [](App&, const CommandCall& c, const std::string&) {
       auto parts = list_arg(c, "paths");
       if (!parts) return missing("paths");
       std::error_code ec;
       fs::path joined = fs::current_path(ec);
       for (auto& p : *parts) joined /= p;
       return ok(normal(joined));
     }},
    {"dirname", [](App&, const CommandCall& c, const std::string&) {
       auto p = text_arg(c, "path");
       if (!p) return missing("path");
       fs::path parent = fs::path(normal(*p)).parent_path();
       return parent.empty() ? fail("path has no parent") : ok(parent.string());
     }},
    {"extname", [](App&, const CommandCall& c, const std::string&) {
       auto p = text_arg(c, "path");
       if (!p) return missing("path");
       std::string ext = fs::path(*p).extension().string();
       return ext.size() < 2 ? fail("path has no extension") : ok(ext.substr(1));
     }},
    {"basename", [](App&, const CommandCall& c, const std::string&) {
       auto p = text_arg(c, "path");
       if (!p) return missing("path");
       std::string name = fs::path(normal(*p)).filename().string();
       if (auto ext = text_arg(c, "ext"); ext && name.size() > ext->size() && name.ends_with(*ext))
         name.resize(name.size() - ext->size());
       return name.empty() ? fail("path has no file name") : ok(name);
     }},
    {"is_absolute", [](App&, const CommandCall& c, const std::string&) {
       auto p = text_arg(c, "path");
       return p ? ok(fs::path(*p).is_absolute()) : missing("path");
     }},
    {"resolve_directory", [](App& app, const CommandCall& c, const std::string&) {
       if (!c.args.is_object() || !c.args.contains("directory") || !c.args["directory"].is_number_integer())
         return missing("directory");
       auto base = base_directory(app, c.args["directory"].get<int>());
       if (!base) return fail("unknown path");
       fs::path out = *base;
       if (auto sub = text_arg(c, "path")) out /= *sub;
       return ok(normal(out));
     }},
  });
}

}  // namespace zl::fw
