/*
 * Decodes strict, padded standard Base64 four characters at a time into a string sized in advance
 * from the length and the padding count. A 256-entry table maps each alphabet character to its
 * six-bit value and every other byte to kNot, which fails the decode.
 */
#include "folders/base64_decode.hpp"

#include <array>
#include <cstdint>

namespace zl::folders {

namespace {

constexpr std::uint8_t kNot = 0xff;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kNot;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.resize(text.size() / 4 * 3 - pad);
  std::size_t o = 0;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      std::uint8_t d;
      // '=' counts as zero only in the padded tail of the last group; anywhere else the table
      // rejects it.
      if (last && c == '=' && k >= 4 - pad) d = 0;
      else if ((d = kTable[static_cast<unsigned char>(c)]) == kNot) return std::nullopt;
      v = v << 6 | d;
    }
    const std::size_t n = last ? 3 - pad : 3;
    // Bits a padded group does not use must be zero, so each text has one meaning.
    if (last && pad && (v >> (8 * (3 - n))) << (8 * (3 - n)) != v) return std::nullopt;
    for (std::size_t k = 0; k < n; ++k) out[o++] = static_cast<char>(v >> (16 - 8 * k));
  }
  return out;
}

}  // namespace zl::folders
