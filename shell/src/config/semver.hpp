#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zl::config {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // after "-", empty when absent
  std::string build;  // after "+", empty when absent

  std::string text() const;
  // Precedence: numbers, then a release ranks above its pre-releases; build is ignored.
  int compare(const SemVer& other) const;
};

// "MAJOR.MINOR.PATCH[-pre][+build]" with decimal numbers without leading zeros.
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace zl::config
