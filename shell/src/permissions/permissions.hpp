#pragma once
// Which plugin commands the pages may call, and which URLs the link opener may open.
// Built once per start from command lists kept as data; read-only afterwards.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zl::permissions {

// An allow list and a deny list of JSON values (for the opener: objects {"url": pattern}).
struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<Scope> scope;
};

// A set of permission identifiers; in manifest "core" the entries are references to
// other manifests' default sets ("core:window:default").
struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;
};

struct Manifest {
  PermissionSet default_set;
  std::map<std::string, Permission> permissions;  // by identifier
};

// Plugin key ("core", "core:app", ..., "opener") to its manifest.
using PermissionCatalogue = std::map<std::string, Manifest>;

struct Grant {
  bool local = true;                  // pages of the application's own content only
  std::vector<std::string> windows;   // window label patterns
  std::vector<std::string> webviews;  // web view label patterns
};

// "plugin:<name>|<command>" to its grants.
using CommandTable = std::map<std::string, std::vector<Grant>>;

struct PermissionData {
  PermissionCatalogue catalogue;
  CommandTable allowed;  // AllowedCommandTable
  CommandTable denied;
  Scope opener_url_scope;  // OpenerUrlScope
};

// The one capability: window `main`, local content, the core and opener default sets.
PermissionData build_permission_data();

// Case-sensitive glob over the whole text; `*` matches any run of characters, "/" included.
bool glob_match(std::string_view pattern, std::string_view text);

// The access decision for one page-to-native call. nullopt when allowed, else the
// refusal text. Application commands (not "plugin:...") need no permission.
std::optional<std::string> check_access(const PermissionData& data, std::string_view command_key,
                                        std::string_view window_label, std::string_view webview_label,
                                        bool local_origin);

// The opener's URL check: nullopt when the URL may be opened, else the refusal text.
// A call that names a particular application to open with is refused: no scope entry names one.
std::optional<std::string> check_open_url(const PermissionData& data, std::string_view url,
                                          bool names_application = false);

}  // namespace zl::permissions
