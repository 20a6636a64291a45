/*
 * Builds a permission catalogue from per-plugin command lists, expands the program's single
 * capability into allow and deny command tables plus the opener's URL scope, and answers access
 * checks against them. build_catalogue gives each command one allow-… and one deny-… permission
 * and records each manifest's default set. build_permission_data then resolves "core:default" and
 * "opener:default" recursively and files each command it reaches under "plugin:<name>|<command>",
 * with one grant for window main and local content. check_access and check_open_url only read the
 * resulting PermissionData, so it has to be built before any check.
 */
#include "permissions/permissions.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace zl::permissions {
namespace {

// The commands of each plugin, kept as data: every command gets one allow and one deny permission.
struct PluginCommands {
  // Manifest key, either "core:<plugin>" or a bare plugin name; plugin_name strips the "core:"
  // part when command keys are formed.
  std::string_view key;
  // Command names in snake case; each one yields two permissions, named through permission_stem.
  std::vector<std::string_view> commands;
  // None of these entries holds a colon, so resolve prefixes each with this plugin's key.
  std::vector<std::string_view> default_set;  // permission identifiers, in stored order
};

// Built on first call as a function-local static and returned by reference, so the string_views
// inside point at literals that last for the whole program.
const std::vector<PluginCommands>& plugin_commands() {
  static const std::vector<PluginCommands> table = {
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
        "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
        "set_dock_visibility", "supports_multiple_windows", "tauri_version", "version"},
       {"allow-version", "allow-name", "allow-tauri-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event",
       {"emit", "emit_to", "listen", "unlisten"},
       {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
        "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
        "set_text", "text"},
       {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
        "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
        "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
        "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
        "allow-is-checked", "allow-set-checked", "allow-set-icon"}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
        "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"close"}, {"allow-close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"},
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
        "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
        "set_webview_zoom", "webview_close", "webview_hide", "webview_position", "webview_show",
        "webview_size"},
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:window",
       {"activity_name", "available_monitors", "center", "close", "create", "current_monitor",
        "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
        "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
        "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "request_user_attention", "scale_factor", "scene_identifier",
        "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count",
        "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
        "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects", "set_enabled",
        "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor", "set_icon",
        "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
        "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
        "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme",
        "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
        "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
       {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
        "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized",
        "allow-is-maximized", "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
        "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable", "allow-is-visible",
        "allow-is-enabled", "allow-title", "allow-current-monitor", "allow-primary-monitor",
        "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
        "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
        "allow-internal-toggle-maximize"}},
      {"opener",
       {"open_path", "open_external_url", "reveal_item_in_dir"},
       {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
  };
  return table;
}

// The core manifest owns no commands; its default set takes in the core plugins' default sets.
const std::vector<std::string_view> CORE_DEFAULT_SET = {
    "core:path:default",   "core:event:default",     "core:window:default",
    "core:webview:default", "core:app:default",      "core:image:default",
    "core:resources:default", "core:menu:default",   "core:tray:default",
};

const std::array<std::string_view, 4> OPENER_URL_PATTERNS = {"mailto:*", "tel:*", "http://*", "https://*"};

// The one capability of this program.
const std::vector<std::string_view> CAPABILITY_WINDOWS = {"main"};
// Resolved in this order by build_permission_data; "core:default" reaches the nine core default
// sets listed above.
const std::vector<std::string_view> CAPABILITY_PERMISSIONS = {"core:default", "opener:default"};

// Only underscores change and case is kept: "set_always_on_top" becomes "set-always-on-top".
std::string kebab(std::string_view command) {
  std::string s(command);
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

// What follows "allow-" and "deny-" for a command: its name in kebab case, except that the
// opener's open-URL command keeps the permission names "allow-open-url" and "deny-open-url".
std::string permission_stem(std::string_view plugin, std::string_view command) {
  if (plugin == "opener" && command == "open_external_url") return "open-url";
  return kebab(command);
}

// Four allow entries and no deny entries; this scope is attached only to the opener's
// "allow-default-urls" permission.
Scope opener_scope() {
  Scope scope;
  for (auto pattern : OPENER_URL_PATTERNS) scope.allow.push_back(nlohmann::json{{"url", pattern}});
  return scope;
}

// The "core" manifest gets only a default set. Each plugin manifest gets its default set and, for
// every command, allow-<stem> allowing just that command and deny-<stem> denying just it. Because
// map::emplace never overwrites, a repeated stem keeps its first permission.
PermissionCatalogue build_catalogue() {
  PermissionCatalogue catalogue;
  Manifest core;
  core.default_set = {"default", {CORE_DEFAULT_SET.begin(), CORE_DEFAULT_SET.end()}};
  catalogue.emplace("core", std::move(core));
  for (const auto& plugin : plugin_commands()) {
    Manifest m;
    m.default_set = {"default", {plugin.default_set.begin(), plugin.default_set.end()}};
    for (auto command : plugin.commands) {
      const std::string stem = permission_stem(plugin.key, command);
      std::string allow = "allow-" + stem, deny = "deny-" + stem;
      // Example: core:window command "set_title" yields "allow-set-title" with commands_allow
      // {"set_title"} and "deny-set-title" with commands_deny {"set_title"}.
      m.permissions.emplace(allow, Permission{allow, {std::string(command)}, {}, std::nullopt});
      m.permissions.emplace(deny, Permission{deny, {}, {std::string(command)}, std::nullopt});
    }
    // Added after the per-command loop. It carries no commands, only the URL scope, and the
    // opener's default set names it, so it is always granted.
    if (plugin.key == "opener") {
      m.permissions.emplace("allow-default-urls", Permission{"allow-default-urls", {}, {}, opener_scope()});
    }
    catalogue.emplace(std::string(plugin.key), std::move(m));
  }
  return catalogue;
}

// "core:window" -> "window", "opener" -> "opener".
std::string plugin_name(std::string_view manifest_key) {
  constexpr std::string_view core_prefix = "core:";
  // Only a leading "core:" is removed; a key shorter than the prefix compares unequal and stays as
  // it is.
  if (manifest_key.substr(0, core_prefix.size()) == core_prefix) manifest_key.remove_prefix(core_prefix.size());
  return std::string(manifest_key);
}

// One permission reached by resolve, with the key of the manifest it came from. The pointer refers
// into the catalogue's map, so it is valid only while that catalogue lives unchanged.
struct Resolved {
  std::string manifest;
  const Permission* permission;
};

// Expands one granted identifier ("core:default", "opener:default", "core:window:default",
// "opener:allow-default-urls") into the permissions it reaches.
void resolve(const PermissionCatalogue& catalogue, std::string_view id, std::vector<Resolved>& out,
             std::set<std::string>& seen) {
  // The seen set stops repeated and cyclic identifiers. Each full identifier is expanded at most
  // once, so a permission reached along two paths is recorded once.
  if (!seen.insert(std::string(id)).second) return;
  // The last colon separates manifest key from local name: "core:window:default" gives
  // "core:window" and "default", while "core:default" gives "core" and "default". With no colon,
  // rfind yields npos, the key is the whole id, and npos+1 wraps to 0, so the local name is the
  // whole id as well.
  auto colon = id.rfind(':');
  std::string manifest_key(id.substr(0, colon));
  std::string local(id.substr(colon + 1));
  auto m = catalogue.find(manifest_key);
  // An unknown manifest key resolves to nothing, without an error.
  if (m == catalogue.end()) return;
  // A local name equal to the default set's identifier expands that set's entries instead of
  // looking up a single permission.
  if (local == m->second.default_set.identifier) {
    for (const auto& entry : m->second.default_set.permissions) {
      // Entries of other manifests are written with their key; local ones are not.
      if (entry.find(':') != std::string::npos) {
        resolve(catalogue, entry, out, seen);
      } else {
        resolve(catalogue, manifest_key + ":" + entry, out, seen);
      }
    }
    return;
  }
  auto p = m->second.permissions.find(local);
  // A local name that is neither the default set nor a known permission adds nothing.
  if (p != m->second.permissions.end()) out.push_back({manifest_key, &p->second});
}

}  // namespace

// Example: "a*b" against "axbxb". After 'a', the star sets mark 1. Each mismatch, or a pattern
// used up before the text, moves mark on by one and restarts just after the star. So the "b" at 2
// is tried, then dropped when 'x' follows, and the final "b" ends both strings together.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with backtracking to the last `*`.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Expands the fixed capability into command tables. A copy of one Grant value (local content,
// window main, no web view patterns) is filed under every command key that is reached.
PermissionData build_permission_data() {
  PermissionData data;
  data.catalogue = build_catalogue();

  std::vector<Resolved> granted;
  std::set<std::string> seen;
  for (auto id : CAPABILITY_PERMISSIONS) resolve(data.catalogue, id, granted, seen);

  Grant grant;
  grant.local = true;
  grant.windows.assign(CAPABILITY_WINDOWS.begin(), CAPABILITY_WINDOWS.end());
  for (const auto& r : granted) {
    // Example: a permission from manifest "core:window" that allows "title" is filed as
    // "plugin:window|title"; one from "opener" gives keys such as "plugin:opener|open_path".
    const auto prefix = "plugin:" + plugin_name(r.manifest) + "|";
    for (const auto& c : r.permission->commands_allow) data.allowed[prefix + c].push_back(grant);
    for (const auto& c : r.permission->commands_deny) data.denied[prefix + c].push_back(grant);
    // Only opener scopes are gathered. The allow and deny lists of every reached opener permission
    // are appended together; with the data above that is the four patterns of allow-default-urls.
    if (r.manifest == "opener" && r.permission->scope) {
      const auto& s = *r.permission->scope;
      data.opener_url_scope.allow.insert(data.opener_url_scope.allow.end(), s.allow.begin(), s.allow.end());
      data.opener_url_scope.deny.insert(data.opener_url_scope.deny.end(), s.deny.begin(), s.deny.end());
    }
  }
  return data;
}

namespace {

// A grant applies only when its local flag equals the caller's origin and a window pattern matches
// the window label or a web view pattern matches the web view label. A grant with both lists empty
// never matches.
bool grant_matches(const Grant& g, std::string_view window, std::string_view webview, bool local_origin) {
  if (g.local != local_origin) return false;
  for (const auto& w : g.windows)
    if (glob_match(w, window)) return true;
  for (const auto& v : g.webviews)
    if (glob_match(v, webview)) return true;
  return false;
}

bool table_matches(const CommandTable& table, std::string_view key, std::string_view window,
                   std::string_view webview, bool local_origin) {
  // A key with no entry matches nothing, so a plugin command outside the table ends in
  // check_access's refusal.
  auto it = table.find(std::string(key));
  if (it == table.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const Grant& g) { return grant_matches(g, window, webview, local_origin); });
}

// Only an object with a string "url" member can match; any other JSON value in a scope is passed
// over.
bool scope_entry_matches(const nlohmann::json& entry, std::string_view url) {
  if (!entry.is_object()) return false;
  auto u = entry.find("url");
  if (u == entry.end() || !u->is_string()) return false;
  return glob_match(u->get_ref<const std::string&>(), url);
}

}  // namespace

std::optional<std::string> check_access(const PermissionData& data, std::string_view command_key,
                                        std::string_view window_label, std::string_view webview_label,
                                        bool local_origin) {
  constexpr std::string_view plugin_prefix = "plugin:";
  if (command_key.substr(0, plugin_prefix.size()) != plugin_prefix) return std::nullopt;
  // A deny entry refuses the call as soon as any of its grants has the caller's local flag; window
  // and web view labels play no part in denials.
  const bool refused_by_deny = [&] {
    auto it = data.denied.find(std::string(command_key));
    if (it == data.denied.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const Grant& g) { return g.local == local_origin; });
  }();
  // Deny wins over allow, so a key present in both tables is refused. Example:
  // "plugin:window|title" from window main with local origin is allowed; the same key from window
  // "other" finds no matching grant and gets the refusal text.
  if (!refused_by_deny && table_matches(data.allowed, command_key, window_label, webview_label, local_origin))
    return std::nullopt;
  return "Command " + std::string(command_key) + " not allowed by ACL";
}

std::optional<std::string> check_open_url(const PermissionData& data, std::string_view url,
                                          bool names_application) {
  const auto& scope = data.opener_url_scope;
  const bool denied = std::any_of(scope.deny.begin(), scope.deny.end(),
                                  [&](const nlohmann::json& e) { return scope_entry_matches(e, url); });
  const bool allowed = std::any_of(scope.allow.begin(), scope.allow.end(),
                                   [&](const nlohmann::json& e) { return scope_entry_matches(e, url); });
  // Allowed only when no entry denies, some entry allows, and no particular application is named.
  if (!denied && allowed && !names_application) return std::nullopt;
  return "Not allowed to open url " + std::string(url);
}

}  // namespace zl::permissions
