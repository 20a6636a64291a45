#include <gtest/gtest.h>

#include <string>

#include "folders/file_name.hpp"

TEST(FileName, OnlyPlainNamesStayInsideTheFolder) {
  using namespace std::string_literals;
  const struct {
    std::string name;
    bool plain;
  } cases[] = {
      {"foto_ZandorLab.jpg", true},
      {"Ärger a?=b.png", true},
      {".versteckt", true},
      {"...", true},
      {"a\\b.jpg", true},  // a backslash separates nothing here
      {"", false},
      {".", false},
      {"..", false},
      {"a/b.jpg", false},
      {"/etc/passwd", false},
      {"../x.jpg", false},
      {"x/", false},
      {"a\0b.jpg"s, false},
  };
  for (const auto& c : cases) EXPECT_EQ(zl::folders::is_plain_file_name(c.name), c.plain) << c.name;
}
