#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/downloads.hpp"

namespace {

namespace fs = std::filesystem;

TEST(Downloads, NeverOverwritesAndStaysInTheFolder) {
  fs::path dir = fs::temp_directory_path() / ("zl-dl-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto touch = [&](const char* name) { std::ofstream(dir / name) << "x"; };
  touch("photo_ZandorLab.jpg");
  touch("photo_ZandorLab (2).jpg");
  touch("README");

  struct Case {
    std::string suggested;
    std::set<std::string> taken;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"new.png", {}, "new.png"},
      {"photo_ZandorLab.jpg", {}, "photo_ZandorLab (3).jpg"},
      {"README", {}, "README (2)"},
      {"../../etc/passwd", {}, "passwd"},
      {"..", {}, "download"},
      {"", {}, "download"},
      {"a\\b.zip", {}, "b.zip"},
      {"Zandor Lab Export.zip", {(dir / "Zandor Lab Export.zip").string()}, "Zandor Lab Export (2).zip"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zl::fw::unique_download_path(dir.string(), c.suggested, c.taken), (dir / c.expected).string())
        << c.suggested;
  fs::remove_all(dir);
}

}  // namespace
