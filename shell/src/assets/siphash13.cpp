/*
 * Computes SipHash-1-3 with the 128-bit output over a byte span, keyed by two 64-bit words. State
 * holds the four lanes. Each full 8-byte little-endian block passes through compress, which is one
 * round. A final word carrying the length follows. Two runs of three finalisation rounds then give
 * the two halves. The string_view overload only reinterprets the characters as bytes.
 */
#include "assets/siphash13.hpp"

#include <bit>

namespace zl::assets {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t m) noexcept {
    v3 ^= m;
    round();
    v0 ^= m;
  }

  void finish_rounds() noexcept {
    round();
    round();
    round();
  }

  std::uint64_t fold() const noexcept { return v0 ^ v1 ^ v2 ^ v3; }
};

// Little-endian read of up to eight bytes, whatever the host order.
std::uint64_t load_le(const std::uint8_t* p, std::size_t count) noexcept {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < count; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) noexcept {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  s.v1 ^= 0xee;  // marks the 128-bit output form

  const std::size_t len = bytes.size();
  // Bytes covered by full 8-byte blocks: for 13 bytes, whole is 8, so one block is compressed and
  // 5 bytes are left for the final word.
  const std::size_t whole = len - len % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le(bytes.data() + i, 8));
  // Final word: the low byte of the length in the top byte and the 0 to 7 leftover bytes below it;
  // with 13 bytes the top byte is 0x0d. An empty input compresses a zero word.
  const std::uint64_t last = (static_cast<std::uint64_t>(len & 0xff) << 56) | load_le(bytes.data() + whole, len - whole);
  s.compress(last);

  s.v2 ^= 0xee;
  s.finish_rounds();
  const std::uint64_t h1 = s.fold();
  // The second half continues from the state left by the first, after a different lane marker.
  s.v1 ^= 0xdd;
  s.finish_rounds();
  const std::uint64_t h2 = s.fold();
  return {h1, h2};
}

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept {
  return siphash13_128(k0, k1, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace zl::assets
