#include "config/builtin_config.hpp"

#include <span>

namespace zl::config {

std::span<const std::uint8_t> embedded_icon_png();  // the executable's own icon

namespace {
// Standard icon edge for the window icon on this platform (GTK's dialog icon size).
constexpr int kStandardIconSize = 48;
}  // namespace

BuiltinConfig build_config(assets::AssetStore store) {
  BuiltinConfig c;
  c.product_name = "Zandor Lab";
  c.version = "1.0.0";
  c.identifier = "de.orvelle.zandorlab";
  c.bundle_icons = {"icons/icon.ico", "icons/icon.png"};
  c.web_folder = "../dist";
  c.assets = std::make_unique<const assets::AssetStore>(std::move(store));
  c.window_icon = load_window_icon(embedded_icon_png(), kStandardIconSize);
  // The version text is a constant, so the parse cannot fail.
  c.package = PackageIdentity{c.product_name, *parse_semver(c.version), "ORVELLE",
                              "Zandor App \u2013 ORVELLE", "zandor-app"};
  c.permissions = permissions::build_permission_data();
  c.package_folder = ZL_PACKAGE_FOLDER;
  return c;
}

}  // namespace zl::config
