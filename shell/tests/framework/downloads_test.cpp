/*
 * Checks `zl::fw::unique_download_path` against a scratch folder already holding clashing names.
 * Each case gives a suggested name and a set of paths counted as taken, and expects one path
 * inside the folder. The chosen path must also be creatable as a file. Deleting it after each case
 * puts the folder back, so no case affects the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/downloads.hpp"

namespace {

namespace fs = std::filesystem;

TEST(Downloads, NeverOverwritesAndStaysInTheFolder) {
  // The process id in the folder name keeps test runs that happen at the same time out of each
  // other's way.
  fs::path dir = fs::temp_directory_path() / ("zl-dl-" + std::to_string(::getpid()));
  // Clears anything left over from an earlier run before the fixture files are made.
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto touch = [&](const char* name) { std::ofstream(dir / name) << "x"; };
  touch("photo_ZandorLab.jpg");
  touch("photo_ZandorLab (2).jpg");
  touch("README");
  // Makes a 255-byte name (251 + ".jpg") that already exists, so the long-name case below must add
  // a suffix and shorten further.
  const std::string a251(251, 'a');
  touch((a251 + ".jpg").c_str());
  std::string umlauts;
  // 200 two-byte characters give 400 bytes, so any cut must fall on a character boundary: 250
  // bytes keeps 125 whole characters, while 251 would split one.
  for (int i = 0; i < 200; ++i) umlauts += "\xc3\xa4";  // "ä", two bytes each

  // `taken` holds full paths that count as occupied even though no file exists there.
  struct Case {
    std::string suggested;
    std::set<std::string> taken;
    std::string expected;
  };
  // Worked numbers: 251 'b' + ".png" is 255 bytes. 247 'a' + " (2).jpg" is also 255, because the
  // 255-byte plain name already exists. "x." + 253 'e' shows the extension itself being cut when
  // the stem cannot shrink.
  const std::vector<Case> cases = {
      {"new.png", {}, "new.png"},
      {"photo_ZandorLab.jpg", {}, "photo_ZandorLab (3).jpg"},
      {"README", {}, "README (2)"},
      {"../../etc/passwd", {}, "passwd"},
      {"..", {}, "download"},
      {"", {}, "download"},
      {"a\\b.zip", {}, "b.zip"},
      {"Zandor Lab Export.zip", {(dir / "Zandor Lab Export.zip").string()}, "Zandor Lab Export (2).zip"},
      // Names longer than the file system's 255 bytes give way before the extension.
      {std::string(300, 'b') + ".png", {}, std::string(251, 'b') + ".png"},
      {std::string(300, 'a') + ".jpg", {}, std::string(247, 'a') + " (2).jpg"},
      {umlauts + ".png", {}, umlauts.substr(0, 250) + ".png"},
      {"x." + std::string(300, 'e'), {}, "x." + std::string(253, 'e')},
      // A NUL byte never reaches the file system.
      {std::string("\0photo.jpg", 10), {}, "photo.jpg"},
      {std::string("\0", 1), {}, "download"},
  };
  for (const auto& c : cases) {
    const std::string got = zl::fw::unique_download_path(dir.string(), c.suggested, c.taken);
    EXPECT_EQ(got, (dir / c.expected).string()) << c.suggested;
    EXPECT_TRUE(std::ofstream(got).good()) << "the file can be made: " << got;
    // Each expected path was new, so removing it restores the folder's starting contents.
    fs::remove(got);  // it was new, so the next case sees the folder as before
  }
  fs::remove_all(dir);
}

}  // namespace
