// The store as the run time sees it: built in memory from a folder, looked up and decompressed.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "assets/asset_store.hpp"
#include "store_builder.hpp"
#include "test_folder.hpp"

namespace zl::assets {
namespace {

using testing::as_text;
using testing::TestFolder;

// Fixed per seed, so every run builds the same store. The bytes are random enough to barely
// compress.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// Cuts a repeated UTF-8 line at n bytes, which may split a multibyte character. Content is only
// ever compared as bytes.
std::string repeated_text(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "<p>Zandor Lab – Körnung, Licht und Farbe</p>\n";
  s.resize(n);
  return s;
}

// Builds a store from files chosen to stress both the codec and the index. It has a large
// repetitive page, an incompressible blob, an empty file, non-ASCII names and 40 icons, for 47
// keys in all.
struct Fixture {
  std::map<std::string, std::string> files;  // key -> content
  TestFolder folder;
  embed::BuiltStore store;

  Fixture() {
    files = {
        {"/index.html", "<!doctype html><meta charset=\"utf-8\"><title>Zandor Lab</title>"},
        {"/zandor-lab/index.html", repeated_text(300000)},  // many 4096-byte chunks out
        {"/assets/zv-zoomhud.js", "(function(){})();\n"},
        {"/assets/noise.bin", random_bytes(20000, 7)},  // incompressible: stream larger than file
        {"/assets/empty.txt", ""},
        {"/Äpfel/ü b.txt", "umlaut"},
        {"/a.js", "abc"},
    };
    // Icon i has 100+i bytes, so no two icons share content.
    for (int i = 0; i < 40; ++i) files["/assets/icons/p" + std::to_string(i) + ".png"] = random_bytes(100 + i, i);
    for (const auto& [key, content] : files) folder.write(key.substr(1), content);
    std::string error;
    auto built = embed::build_store(folder.path(), error);
    EXPECT_TRUE(built.has_value()) << error;
    // If the build fails, the store stays default-constructed, so the tests below fail on their
    // checks.
    if (built) store = std::move(*built);
  }
};

// Each row's key must hash back to that row. 47 files give (47+4)/5 = 10 buckets.
TEST(AssetStore, EveryRowResolvesToItsOwnSlotAndDecodesToItsFile) {
  Fixture f;
  const AssetStore& s = f.store.view();
  ASSERT_EQ(s.entries.size(), f.files.size());
  EXPECT_EQ(s.displacements.size(), (f.files.size() + 4) / 5);

  std::set<std::string> keys;
  for (std::size_t row = 0; row < s.iter().size(); ++row) {
    const AssetEntry& e = s.iter()[row];
    keys.insert(std::string(e.key));
    EXPECT_EQ(slot_of(s.hash_key, s.displacements, s.entries.size(), e.key), row) << e.key;
    const auto content = s.get(e.key);
    ASSERT_TRUE(content.has_value()) << e.key;
    EXPECT_EQ(as_text(*content), f.files.at(std::string(e.key))) << e.key;
  }
  EXPECT_EQ(keys.size(), f.files.size());
  // The random file's stream is longer than the file itself, which shows the store keeps the
  // compressed stream even when it grows.
  EXPECT_GT(s.find("/assets/noise.bin")->data.size(), f.files.at("/assets/noise.bin").size());
}

TEST(AssetStore, KeysAreComparedExactly) {
  Fixture f;
  const AssetStore& s = f.store.view();
  using namespace std::string_view_literals;
  // Each key differs from a stored one by case, the leading or trailing slash, a shorter name, a
  // trailing NUL, being empty or naming a folder. All of them miss, so lookup compares whole keys
  // byte for byte.
  for (std::string_view key : {"/Index.html"sv, "index.html"sv, "/index.html/"sv, "/index.htm"sv,
                               "/index.html\0"sv, ""sv, "/zandor-lab"sv, "/assets/none.png"sv}) {
    EXPECT_FALSE(s.get(key).has_value()) << key;
  }
  // An empty store has no buckets and no entries, so lookups miss and iteration yields nothing.
  const AssetStore empty{};
  EXPECT_FALSE(empty.get("/index.html").has_value());
  EXPECT_TRUE(empty.iter().empty());
}

// Derives damaged variants from the lab page's good stream. Each must make brotli_decompress
// return none; "bytes after the end" shows the input has to end exactly where the stream does.
TEST(AssetStore, DamagedStreamsGiveNone) {
  Fixture f;
  const AssetEntry* lab = f.store.view().find("/zandor-lab/index.html");
  ASSERT_NE(lab, nullptr);
  const std::vector<std::uint8_t> good(lab->data.begin(), lab->data.end());

  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<std::uint8_t> flipped = good;
  // Flips bytes 0, 97, 194 and so on across the whole stream.
  for (std::size_t i = 0; i < flipped.size(); i += 97) flipped[i] ^= 0x5a;

  const struct {
    const char* name;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {"empty", {}},
      {"cut in the middle", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2)},
      {"last byte missing", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
      {"bytes after the end", trailing},
      {"garbage", flipped},
      {"not brotli at all", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
  };
  EXPECT_TRUE(brotli_decompress(good).has_value());
  for (const auto& c : cases) EXPECT_FALSE(brotli_decompress(c.data).has_value()) << c.name;
}

// Only the two ".js" keys of the 47 get script hashes, and "/a.js" comes first.
TEST(AssetStore, ScriptHashesCoverExactlyTheJsFiles) {
  Fixture f;
  const AssetStore& s = f.store.view();
  ASSERT_EQ(s.script_hashes.size(), 2u);  // "/a.js", "/assets/zv-zoomhud.js"
  // SHA-256("abc"), Base64 with padding.
  EXPECT_EQ(s.script_hashes[0].source, "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  for (const CspHash& h : s.script_hashes) {
    EXPECT_EQ(h.kind, CspHash::Kind::Script);
    // Each source has 53 characters: 7 for "sha256-", 44 Base64 characters for 32 bytes, and two
    // quotes.
    EXPECT_EQ(h.source.size(), 53u);
  }
  // No page carries inline-script hashes: every page gets just the script hashes.
  EXPECT_EQ(s.page_script_hashes.hash_key, s.hash_key);
  EXPECT_EQ(s.page_script_hashes.find("/index.html"), nullptr);
  // With no inline hashes, a page's csp_hashes is just the script hashes, in the same order.
  const auto all = s.csp_hashes("/zandor-lab/index.html");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].source, s.script_hashes[1].source);
}

TEST(AssetStore, PageHashMapUsesTheSameLookup) {
  // A page map built with the file index's search: found under its own key, nowhere else.
  const std::vector<std::string> pages = {"/index.html", "/zandor-lab/index.html", "/x.html"};
  std::string error;
  const auto index = embed::build_index(pages, error);
  ASSERT_TRUE(index.has_value()) << error;
  const CspHash inline_hash{CspHash::Kind::Style, "'sha256-x'"};
  std::vector<PageScriptHashes> rows(pages.size());
  // Each page row sits at the slot build_index chose, so the map's lookup finds it. Only the lab
  // page gets a style hash.
  for (std::size_t i = 0; i < pages.size(); ++i) rows[index->slot_of_key[i]] = {pages[i], {}};
  rows[index->slot_of_key[1]].hashes = std::span(&inline_hash, 1);
  const AssetStore s{0, {}, {}, {}, PageHashMap{index->hash_key, index->displacements, rows}};

  for (const auto& page : pages) ASSERT_NE(s.page_script_hashes.find(page), nullptr) << page;
  // All three slots hold a page, so the miss on "/y.html" shows that find compares the key stored
  // in the slot.
  EXPECT_EQ(s.page_script_hashes.find("/y.html"), nullptr);
  ASSERT_EQ(s.csp_hashes("/zandor-lab/index.html").size(), 1u);
  EXPECT_EQ(s.csp_hashes("/zandor-lab/index.html")[0].kind, CspHash::Kind::Style);
  // With no script hashes in this store, a page without inline hashes gets an empty list.
  EXPECT_TRUE(s.csp_hashes("/index.html").empty());
}

}  // namespace
}  // namespace zl::assets
