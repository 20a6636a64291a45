#pragma once
// Base64 (RFC 4648, standard alphabet, padded).
#include <cstdint>
#include <span>
#include <string>

namespace zl::fw {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Appends the encoding to `out` (no copy of a large text for a prefix).
void base64_append(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace zl::fw
