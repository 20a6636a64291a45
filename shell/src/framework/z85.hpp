#pragma once
// Z85 text encoding (ZeroMQ RFC 32): 4 bytes become 5 printable characters.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zl::fw {

// Empty result when the input length is not a multiple of 4.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace zl::fw
