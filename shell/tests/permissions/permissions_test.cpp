/*
 * Checks the permission data the shell builds and the two decisions made from it.
 * build_permission_data yields a catalogue of manifests, each with named permissions and a default
 * set, plus an allowed table keyed by "plugin:<name>|<command>" and a denied table. check_access
 * decides plugin commands against the allowed table, and check_open_url matches URLs against the
 * opener's scope with glob_match. Both return an empty optional to allow and an error text to
 * refuse.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "permissions/permissions.hpp"

using zl::permissions::build_permission_data;
using zl::permissions::check_access;
using zl::permissions::check_open_url;
using zl::permissions::PermissionData;

namespace {

// A function-local static builds the data once, on the first call, and every test then reads that
// one object; the language makes this first initialisation happen exactly once, even across
// threads.
const PermissionData& data() {
  static const PermissionData d = build_permission_data();
  return d;
}

// The expected key list is in sorted order, so the comparison holds only if the catalogue iterates
// its keys sorted.
TEST(Permissions, CatalogueHoldsElevenManifestsAnd337Permissions) {
  const auto& cat = data().catalogue;
  std::vector<std::string> keys;
  std::size_t permissions = 0;
  for (const auto& [key, m] : cat) {
    keys.push_back(key);
    permissions += m.permissions.size();
    EXPECT_EQ(m.default_set.identifier, "default");
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                            "core:resources", "core:tray", "core:webview", "core:window", "opener"}));
  EXPECT_EQ(permissions, 337u);
  EXPECT_TRUE(cat.at("core").permissions.empty());
  // core:window has 79 commands, each with one allow and one deny permission, giving 2 × 79 = 158
  // of the 337.
  EXPECT_EQ(cat.at("core:window").permissions.size(), 2u * 79);

  // Each command gets exactly one allow and one deny permission without scope.
  const auto& close = cat.at("core:window").permissions.at("deny-close");
  EXPECT_TRUE(close.commands_allow.empty());
  EXPECT_EQ(close.commands_deny, std::vector<std::string>{"close"});
  // An unscoped permission carries an empty scope, which tests false.
  EXPECT_FALSE(close.scope);
  const auto& remove_at = cat.at("core:menu").permissions.at("allow-remove-at");
  EXPECT_EQ(remove_at.commands_allow, std::vector<std::string>{"remove_at"});

  // The two granted default sets, in stored order; the open-URL command's permissions keep
  // the short names.
  EXPECT_EQ(cat.at("opener").default_set.permissions,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
  // The core default set has no permissions of its own; it names the default sets of nine other
  // manifests, each as "<manifest>:default".
  EXPECT_EQ(cat.at("core").default_set.permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(cat.at("opener").permissions.at("allow-open-url").commands_allow,
            std::vector<std::string>{"open_external_url"});
  EXPECT_EQ(cat.at("opener").permissions.at("deny-open-url").commands_deny,
            std::vector<std::string>{"open_external_url"});
  // Seven in all, and allow-default-urls is the one among them that carries a scope.
  EXPECT_EQ(cat.at("opener").permissions.size(), 7u);

  // The one scoped permission carries the four URL patterns and allows no command.
  const auto& urls = cat.at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.commands_allow.empty());
  EXPECT_TRUE(urls.commands_deny.empty());
  ASSERT_TRUE(urls.scope);
  // The scope is compared as JSON, so the field name and the order of the four patterns must match
  // exactly.
  EXPECT_EQ(nlohmann::json(urls.scope->allow),
            nlohmann::json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
  EXPECT_TRUE(urls.scope->deny.empty());
}

TEST(Permissions, EveryDefaultSetEntryNamesAnExistingPermission) {
  for (const auto& [key, m] : data().catalogue) {
    for (const auto& entry : m.default_set.permissions) {
      if (key == "core") {
        // A core entry is split at its last colon: "core:path:default" gives the manifest key
        // "core:path", which must exist, and the suffix "default".
        auto colon = entry.rfind(':');
        ASSERT_NE(colon, std::string::npos) << entry;
        EXPECT_TRUE(data().catalogue.count(entry.substr(0, colon))) << entry;
        EXPECT_EQ(entry.substr(colon + 1), "default");
      } else {
        // Other manifests list their own permission names, and each must be a key of that same
        // manifest.
        EXPECT_TRUE(m.permissions.count(entry)) << key << " default set names unknown " << entry;
      }
    }
  }
}

TEST(Permissions, AllowedTableHas94KeysWithOneLocalGrantForMain) {
  std::map<std::string, int> per_plugin;
  for (const auto& [key, grants] : data().allowed) {
    ASSERT_EQ(key.rfind("plugin:", 0), 0u) << key;
    auto bar = key.find('|');
    ASSERT_NE(bar, std::string::npos) << key;
    // substr(7, bar - 7) skips the seven characters of "plugin:" and stops at the bar, so
    // "plugin:window|title" counts toward "window".
    ++per_plugin[key.substr(7, bar - 7)];
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_TRUE(grants[0].local);
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(grants[0].webviews.empty());
  }
  // The per-plugin counts add up to 8+4+5+22+2+8+1+12+4+28 = 94, the table size checked next.
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22},
                                                    {"opener", 2}, {"path", 8}, {"resources", 1}, {"tray", 12},
                                                    {"webview", 4}, {"window", 28}}));
  EXPECT_EQ(data().allowed.size(), 94u);
  EXPECT_TRUE(data().denied.empty());
}

TEST(Permissions, AccessDecision) {
  struct Case {
    const char* key;
    const char* window;
    bool local;
    bool allowed;
  };
  // Keys are looked up exactly as written: a changed case, a trailing space, an extra "core:" or
  // an unknown plugin finds no entry. A remote page, and every window label other than "main", is
  // refused for any plugin key.
  const Case cases[] = {
      {"plugin:app|version", "main", true, true},
      {"plugin:app|tauri_version", "main", true, true},
      {"plugin:window|title", "main", true, true},
      {"plugin:window|is_maximized", "main", true, true},
      {"plugin:webview|internal_toggle_devtools", "main", true, true},
      {"plugin:tray|new", "main", true, true},
      {"plugin:menu|set_as_help_menu_for_nsapp", "main", true, true},
      {"plugin:resources|close", "main", true, true},
      {"plugin:opener|open_external_url", "main", true, true},
      {"plugin:opener|reveal_item_in_dir", "main", true, true},
      // Not in the granted default sets.
      {"plugin:window|close", "main", true, false},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:window|start_dragging", "main", true, false},
      {"plugin:window|minimize", "main", true, false},
      {"plugin:webview|create_webview", "main", true, false},
      {"plugin:webview|print", "main", true, false},
      {"plugin:app|exit", "main", true, false},
      {"plugin:opener|open_path", "main", true, false},
      // Keys compare exactly.
      {"plugin:window|Title", "main", true, false},
      {"plugin:core:window|title", "main", true, false},
      {"plugin:window|title ", "main", true, false},
      {"plugin:nosuch|thing", "main", true, false},
      // A remote page, or another window, gets every plugin command refused.
      {"plugin:app|version", "main", false, false},
      {"plugin:window|title", "other", true, false},
      {"plugin:window|title", "Main", true, false},
      {"plugin:window|title", "main2", true, false},
      // Application commands are never checked.
      {"lh_fetch", "main", true, true},
      {"lh_fetch", "other", false, true},
      {"anything_else", "main", false, true},
  };
  for (const auto& c : cases) {
    // The window label is passed for both label arguments, so a case needs only one name. An empty
    // result means allowed, and every refusal text is built from the key alone.
    auto result = check_access(data(), c.key, c.window, c.window, c.local);
    if (c.allowed) {
      EXPECT_FALSE(result) << c.key << " in " << c.window << " refused: " << *result;
    } else {
      ASSERT_TRUE(result) << c.key << " in " << c.window << " was allowed";
      EXPECT_EQ(*result, std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
  // Dereferenced directly, because the loop above has just shown that this key is refused.
  EXPECT_EQ(*check_access(data(), "plugin:window|close", "main", "main", true),
            "Command plugin:window|close not allowed by ACL");
}

TEST(Permissions, OpenerUrlScope) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/a/b?c=d#e", true},
      {"http://example.com", true},
      {"https://", true},
      {"http://a/b/c/d", true},
      {"mailto:someone@example.com", true},
      {"mailto:", true},
      {"tel:+4930123456", true},
      {"HTTPS://example.com", false},
      {"Http://example.com", false},
      {"MAILTO:x@y", false},
      {"ftp://example.com/file", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https:example.com", false},
      {"https:/example.com", false},
      {" https://example.com", false},
      {"zandor://localhost/index.html", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto result = check_open_url(data(), c.url);
    if (c.allowed) {
      EXPECT_FALSE(result) << c.url;
    } else {
      ASSERT_TRUE(result) << c.url;
      EXPECT_EQ(*result, std::string("Not allowed to open url ") + c.url);
    }
  }
  // No scope entry names an application to open with.
  EXPECT_EQ(check_open_url(data(), "https://example.com", true), "Not allowed to open url https://example.com");
}

TEST(Permissions, GlobMatching) {
  using zl::permissions::glob_match;
  // glob_match anchors both ends and lets "*" match any run of characters, slashes and the empty
  // run included. So "a*c" takes "a/b/c" but not "a/b/cd", and "**x" behaves like "*x".
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "mai"));
  EXPECT_TRUE(glob_match("a*b*c", "axxbyyc"));
  EXPECT_TRUE(glob_match("a*c", "a/b/c"));
  EXPECT_FALSE(glob_match("a*c", "a/b/cd"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("**x", "yyx"));
  EXPECT_FALSE(glob_match("x", ""));
}

}  // namespace
