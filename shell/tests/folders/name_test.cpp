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
      {"zwei\nZeilen.jpg", false},
      {"tab\t.jpg", false},
      {"wagen\r.jpg", false},
      {"del\x7f.jpg", false},
      {"c1\xc2\x85.jpg", false},  // NEXT LINE, U+0085
      {"\xc2\xa0geschützt.jpg", true},  // NO-BREAK SPACE is no control character
      // The writer's own temporary files, which it removes.
      {".zl-0123456789abcdef.part", false},
      {".zl-0123456789ABCDEF.part", false},
      {".zl-0123456789abcde.part", true},   // 15 digits
      {".zl-0123456789abcdefa.part", true}, // 17 digits
      {".zl-0123456789abcdeg.part", true},
      {"x.zl-0123456789abcdef.part", true},
  };
  for (const auto& c : cases) EXPECT_EQ(zl::folders::is_plain_file_name(c.name), c.plain) << c.name;
}
