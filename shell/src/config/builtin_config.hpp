#pragma once
// The application's built-in configuration: compiled-in values turned into one record
// at every start. Nothing is read from a configuration file.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/asset_store.hpp"
#include "config/semver.hpp"
#include "config/window_icon.hpp"
#include "permissions/permissions.hpp"

namespace zl::config {

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct WindowConfig {
  std::string label;
};

struct BuiltinConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageIdentity package;
  std::optional<WindowIcon> window_icon;
  std::vector<WindowConfig> window_list;                // empty: the set-up hook makes `main`
  bool tray_icon = false;                               // no notification-area icon
  std::optional<std::string> content_security_policy;   // none: pages are served unchanged
  bool freeze_prototype = false;
  bool global_script_api = false;
  bool bridge_isolation = false;
  bool asset_file_scheme = false;
  nlohmann::json plugin_settings = nlohmann::json::object();
  permissions::PermissionData permissions;
  std::unique_ptr<const assets::AssetStore> assets;
  std::string web_folder;
  std::vector<std::string> bundle_icons;
  std::string package_folder;
};

// Builds the record; runs once per process, on the configuration thread.
BuiltinConfig build_config(assets::AssetStore store);

}  // namespace zl::config
