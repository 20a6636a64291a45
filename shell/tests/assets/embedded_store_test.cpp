// The store compiled from the fixture folder through the real build step and its generated source.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "assets/asset_store.hpp"
#include "assets/serve_asset.hpp"

namespace zl::assets {
namespace {

namespace fs = std::filesystem;

// Binary mode, so the bytes compare unchanged with the store's content.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedStore, HoldsEveryFixtureFileAtItsSlot) {
  const AssetStore& store = embedded_asset_store();
  const fs::path root = ZL_ASSETS_FIXTURE_DIR;
  std::set<std::string> on_disk;
  // Rebuilds each key as "/" plus the generic relative path, so keys use forward slashes on every
  // platform.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string key = "/";  // appended, not concatenated: avoids a false -Wrestrict of GCC 12
    key += e.path().lexically_relative(root).generic_string();
    on_disk.insert(key);
  }
  ASSERT_FALSE(on_disk.empty());
  // Equal counts, together with every store key being found on disk, mean the store holds exactly
  // the fixture files.
  ASSERT_EQ(store.iter().size(), on_disk.size());
  for (std::size_t row = 0; row < store.iter().size(); ++row) {
    const std::string key(store.iter()[row].key);
    ASSERT_TRUE(on_disk.count(key)) << key;
    // Rows are kept in slot order, so a key's computed slot equals its row index.
    EXPECT_EQ(slot_of(store.hash_key, store.displacements, store.entries.size(), key), row);
    const auto content = store.get(key);
    ASSERT_TRUE(content.has_value()) << key;
    EXPECT_EQ(std::string(content->begin(), content->end()), read(root / key.substr(1))) << key;
  }
  EXPECT_EQ(store.script_hashes.size(), 1u);  // assets/app.js
  // The origin root must be served as index.html with status 200.
  const AssetResponse start = serve_asset(store, "zandor://localhost/", "zandor://localhost");
  EXPECT_EQ(start.status, 200);
  EXPECT_EQ(std::string(start.body.begin(), start.body.end()), read(root / "index.html"));
}

}  // namespace
}  // namespace zl::assets
