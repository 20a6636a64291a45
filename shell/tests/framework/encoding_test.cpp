/*
 * Tests three small encoders and parsers: Z85 encoding of byte spans, the generated invoke key,
 * and semantic-version parsing with precedence comparison. Each check feeds fixed input and
 * compares against exact expected output.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "config/semver.hpp"
#include "framework/invoke_key.hpp"
#include "framework/z85.hpp"

namespace {

TEST(Z85, EncodesTheReferenceExample) {
  // A known reference vector: eight bytes become ten Z85 characters, five for each group of four
  // bytes.
  const std::array<std::uint8_t, 8> hello{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(zl::fw::z85_encode(hello), "HelloWorld");
}

TEST(Z85, RefusesLengthsThatAreNotMultiplesOfFour) {
  const std::array<std::uint8_t, 3> three{1, 2, 3};
  // A length that is not a multiple of four gives no value at all, not a partial string.
  EXPECT_FALSE(zl::fw::z85_encode(three).has_value());
  // Zero is a multiple of four, so an empty span encodes to an empty string rather than to
  // nothing.
  EXPECT_EQ(zl::fw::z85_encode(std::span<const std::uint8_t>()), "");
}

TEST(InvokeKey, IsTwentyZ85CharactersAndFreshEachTime) {
  std::set<std::string> keys;
  // The 85 Z85 characters. `find_first_not_of` returning npos means every key character is one of
  // them.
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  for (int i = 0; i < 50; ++i) {
    auto key = zl::fw::make_invoke_key();
    // Twenty Z85 characters carry sixteen bytes.
    ASSERT_EQ(key.size(), 20u);
    EXPECT_EQ(key.find_first_not_of(alphabet), std::string::npos);
    keys.insert(key);
  }
  // Fifty distinct keys from fifty calls means no key repeated within the run.
  EXPECT_EQ(keys.size(), 50u);
}

TEST(SemVer, ParsesAndRejects) {
  struct Case {
    const char* text;
    bool valid;
    std::uint64_t major, minor, patch;
    const char* pre;
    const char* build;
  };
  // The rejected cases cover a missing patch number, a leading zero, an empty pre-release, an
  // empty identifier between dots, a non-numeric part and empty text.
  const Case cases[] = {
      {"1.0.0", true, 1, 0, 0, "", ""},
      {"10.20.30", true, 10, 20, 30, "", ""},
      {"1.2.3-beta.1+exp.sha.5114f85", true, 1, 2, 3, "beta.1", "exp.sha.5114f85"},
      {"1.2.3+build", true, 1, 2, 3, "", "build"},
      {"1.0", false, 0, 0, 0, "", ""},
      {"01.0.0", false, 0, 0, 0, "", ""},
      {"1.0.0-", false, 0, 0, 0, "", ""},
      {"1.0.0-a..b", false, 0, 0, 0, "", ""},
      {"1.x.0", false, 0, 0, 0, "", ""},
      {"", false, 0, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    auto v = zl::config::parse_semver(c.text);
    ASSERT_EQ(v.has_value(), c.valid) << c.text;
    if (!v) continue;
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
    // `text()` must reproduce the input exactly, including the pre-release and build parts.
    EXPECT_EQ(v->text(), c.text);
  }
}

TEST(SemVer, ComparesByPrecedence) {
  auto v = [](const char* t) { return *zl::config::parse_semver(t); };
  // Build metadata is ignored for precedence, and a pre-release ranks below its release.
  EXPECT_EQ(v("1.0.0").compare(v("1.0.0+other")), 0);
  EXPECT_LT(v("1.0.0-rc.1").compare(v("1.0.0")), 0);
  EXPECT_LT(v("1.0.0").compare(v("1.0.1")), 0);
  EXPECT_GT(v("2.0.0").compare(v("1.9.9")), 0);
}

}  // namespace
