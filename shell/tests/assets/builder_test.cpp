// The build step: folder walk, index search, generated source, rewrite only on change.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "cpp_writer.hpp"
#include "store_builder.hpp"
#include "test_folder.hpp"

namespace zl::embed {
namespace {

using assets::testing::TestFolder;

// Five files on three folder levels. Two of them have identical content, so the array count in the
// rendered source can be checked.
void fill(const TestFolder& folder) {
  folder.write("index.html", "<!doctype html>start");
  folder.write("zandor-lab/index.html", "<!doctype html>lab");
  folder.write("assets/a.js", "let a = 1;");
  folder.write("assets/b.js", "let a = 1;");  // same content: one shared array
  folder.write("assets/z/deep/c.png", std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(EmbedBuilder, WalksEveryFileSortedWithSlashKeys) {
  TestFolder folder;
  fill(folder);
  // A dot-file is kept too. Keys sort bytewise, so "/.hidden" comes first ('.' sorts before 'a')
  // and "/index.html" comes after every "/assets/..." key.
  folder.write(".hidden", "kept too");
  std::string error;
  const auto files = read_folder(folder.path(), error);
  ASSERT_TRUE(files.has_value()) << error;
  std::vector<std::string> keys;
  for (const auto& f : *files) keys.push_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/.hidden", "/assets/a.js", "/assets/b.js", "/assets/z/deep/c.png",
                                            "/index.html", "/zandor-lab/index.html"}));
}

TEST(EmbedBuilder, BadInputIsRefusedWithAReason) {
  std::string error;
  // A missing root fails with a "not a folder" reason instead of giving an empty list.
  EXPECT_FALSE(read_folder("/nonexistent/zl-web-folder", error).has_value());
  EXPECT_NE(error.find("not a folder"), std::string::npos) << error;

  error.clear();
  // build_index refuses a key list in which a key repeats.
  EXPECT_FALSE(build_index({"/a", "/b", "/a"}, error).has_value());
  EXPECT_NE(error.find("duplicate"), std::string::npos) << error;

  TestFolder folder;
  folder.write("ok.txt", "x");
  // One symlink whose target is missing fails the whole walk, even though ok.txt is readable.
  std::filesystem::create_symlink(folder.path() / "missing", folder.path() / "dangling");
  error.clear();
  EXPECT_FALSE(read_folder(folder.path(), error).has_value());
  EXPECT_NE(error.find("dangling"), std::string::npos) << error;
}

TEST(EmbedBuilder, IndexIsCollisionFreeForManyKeys) {
  // The sizes sit around the five-keys-per-bucket step (5, 6) and go up to large sets. The bucket
  // count must be (n+4)/5, so 6 keys give 2 buckets and 1500 keys give 300.
  for (std::size_t n : {1u, 2u, 5u, 6u, 140u, 1500u}) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back("/assets/file-" + std::to_string(i) + ".png");
    std::string error;
    const auto index = build_index(keys, error);
    ASSERT_TRUE(index.has_value()) << error;
    EXPECT_EQ(index->displacements.size(), (n + 4) / 5);
    std::vector<bool> used(n, false);
    for (std::size_t i = 0; i < n; ++i) {
      // The run-time slot_of must reproduce the slot the builder recorded for each key, and no two
      // keys may share a slot.
      const auto slot = assets::slot_of(index->hash_key, index->displacements, n, keys[i]);
      ASSERT_TRUE(slot.has_value());
      EXPECT_EQ(*slot, index->slot_of_key[i]);
      EXPECT_FALSE(used[*slot]) << "two keys in slot " << *slot;
      used[*slot] = true;
    }
  }
}

TEST(EmbedBuilder, SameFolderGivesTheSameSource) {
  TestFolder one, two;
  fill(one);
  fill(two);
  std::string error;
  // Two separate folders with the same files must render identical source, and a third render must
  // match as well.
  auto a = build_store(one.path(), error);
  auto b = build_store(two.path(), error);
  ASSERT_TRUE(a && b) << error;
  const std::string text = render_cpp(*a);
  EXPECT_EQ(text, render_cpp(*b));
  EXPECT_EQ(text, render_cpp(*build_store(one.path(), error)));
  // Identical streams share one array: five files, four arrays.
  std::size_t arrays = 0;
  // Counts the data-array declarations. Moving pos one past each match lets the search find the
  // next one.
  for (std::size_t pos = 0; (pos = text.find("constexpr unsigned char kData", pos)) != std::string::npos; ++pos) ++arrays;
  EXPECT_EQ(arrays, 4u);
  // The temporary folder's path must not appear anywhere in the generated text.
  EXPECT_EQ(text.find(one.path().string()), std::string::npos) << "no build paths in the output";
}

// Reads back the string literals of the generated source (escapes as the writer emits them).
std::vector<std::string> literals(const std::string& text) {
  std::vector<std::string> out;
  // Pairs each opening quote with the next unescaped quote and starts the next search just past
  // the closing one. A backslash before an octal digit consumes exactly three digits, so \303
  // becomes byte 0xC3. Any other escape keeps the character after the backslash.
  for (std::size_t i = text.find('"'); i != std::string::npos; i = text.find('"', i + 1)) {
    std::string value;
    for (++i; text[i] != '"'; ++i) {
      if (text[i] != '\\') {
        value.push_back(text[i]);
      } else if (text[i + 1] >= '0' && text[i + 1] <= '7') {
        value.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8)));
        i += 3;
      } else {
        value.push_back(text[++i]);
      }
    }
    out.push_back(value);
  }
  return out;
}

TEST(EmbedBuilder, KeysWithAnyCharactersSurviveTheSource) {
  // Quotes, backslashes, "??" and line breaks in names must not end or bend a literal.
  const std::vector<std::string> odd = {"/a \"b\" c\\d?\?=e.txt", "/zeile\neins.txt", "/\u00c4rger.js"};
  TestFolder folder;
  // Each file's content is its own key, and the file is written at the key minus its leading
  // slash.
  for (const auto& key : odd) folder.write(key.substr(1), key);
  std::string error;
  const auto store = build_store(folder.path(), error);
  ASSERT_TRUE(store.has_value()) << error;
  std::string text = render_cpp(*store);
  // Only the part after the data arrays holds the keys as literals of their own.
  text = text.substr(text.find("kEntries"));
  const auto found = literals(text);
  for (const auto& key : odd) EXPECT_NE(std::find(found.begin(), found.end(), key), found.end()) << key;
}

TEST(EmbedBuilder, OutputIsOnlyRewrittenWhenItChanges) {
  TestFolder folder;
  const auto out = folder.path() / "store.cpp";
  std::string error;
  // An identical second write must leave the modification time as it was. The 20 ms pause makes a
  // rewrite show up as a changed time.
  ASSERT_TRUE(write_if_changed(out, "one", error)) << error;
  const auto first = std::filesystem::last_write_time(out);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(write_if_changed(out, "one", error)) << error;
  EXPECT_EQ(std::filesystem::last_write_time(out), first);
  ASSERT_TRUE(write_if_changed(out, "two", error)) << error;
  std::ifstream in(out);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "two");
  // A successful replace must leave no temporary sibling behind.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "store.cpp.tmp"));

  // A parent folder that doesn't exist makes the write fail and fills the error text.
  EXPECT_FALSE(write_if_changed(folder.path() / "no" / "such" / "dir.cpp", "x", error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace zl::embed
