#include "assets/utf8.hpp"

#include <cstring>

namespace zl::assets {
namespace {

// Length of the valid sequence at s[i], or 0 when the bytes from i on are not valid UTF-8;
// `consumed` then tells how many bytes form the invalid part (at least 1) that one U+FFFD replaces.
std::size_t valid_len(const unsigned char* s, std::size_t n, std::size_t i, std::size_t& consumed) {
  const unsigned char b = s[i];
  if (b < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the first continuation byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 2;
  } else if (b == 0xED) {
    need = 2, hi = 0x9F;  // no surrogates
  } else if (b == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    need = 3, hi = 0x8F;  // nothing above U+10FFFF
  } else {
    consumed = 1;
    return 0;
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    if (j >= n || s[j] < lo || s[j] > hi) {
      consumed = j - i;
      return 0;
    }
    lo = 0x80, hi = 0xBF;
  }
  return need + 1;
}

template <typename Out>
void repair(const unsigned char* s, std::size_t n, std::size_t start, Out& out) {
  static constexpr unsigned char kReplacement[] = {0xEF, 0xBF, 0xBD};
  std::size_t i = start;
  while (i < n) {
    std::size_t consumed = 0;
    const std::size_t len = valid_len(s, n, i, consumed);
    if (len != 0) {
      out.insert(out.end(), s + i, s + i + len);
      i += len;
    } else {
      out.insert(out.end(), kReplacement, kReplacement + 3);
      i += consumed;
    }
  }
}

// Index of the first byte of the first invalid sequence, or n.
std::size_t first_invalid(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // Pages are mostly ASCII: skip eight such bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t consumed = 0;
    const std::size_t len = valid_len(s, n, i, consumed);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

}  // namespace

std::vector<std::uint8_t> utf8_lossy(std::vector<std::uint8_t> bytes) {
  const std::size_t bad = first_invalid(bytes.data(), bytes.size());
  if (bad == bytes.size()) return bytes;
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size() + 16);
  out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bad));
  repair(bytes.data(), bytes.size(), bad, out);
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out;
  out.reserve(bytes.size());
  repair(s, bytes.size(), 0, out);
  return out;
}

}  // namespace zl::assets
