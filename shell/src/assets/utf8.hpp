#pragma once
// UTF-8 repair: every maximal invalid subsequence becomes U+FFFD (EF BF BD).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zl::assets {

// Valid input comes back unchanged (same buffer, no copy).
std::vector<std::uint8_t> utf8_lossy(std::vector<std::uint8_t> bytes);
std::string utf8_lossy(std::string_view bytes);

}  // namespace zl::assets
