#pragma once
#include <string>

namespace zl::fw {

// The per-start invoke key: 16 bytes from the operating system's random source as
// 20 characters of Z85. There is no weaker fallback: without the random source the
// process ends.
std::string make_invoke_key();

}  // namespace zl::fw
