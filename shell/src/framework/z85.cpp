/*
 * Encodes bytes as Z85: each 4-byte group is read big-endian into a 32-bit value and written as
 * five base-85 digits, most significant first. The output is always 5/4 of the input length.
 */
#include "framework/z85.hpp"

namespace zl::fw {

namespace {
constexpr char kAlphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
  // Lengths that are not a multiple of 4 give nullopt, and an empty input gives an empty string.
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t(bytes[i]) << 24) | (std::uint32_t(bytes[i + 1]) << 16) |
                          (std::uint32_t(bytes[i + 2]) << 8) | std::uint32_t(bytes[i + 3]);
    char block[5];
    // Fills the block from the end. Bytes 00 00 00 01 give the value 1 and the text "00001".
    for (int k = 4; k >= 0; --k) {
      block[k] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(block, 5);
  }
  return out;
}

}  // namespace zl::fw
