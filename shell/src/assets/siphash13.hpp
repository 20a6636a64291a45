#pragma once
// SipHash-1-3 with the 128-bit output: one compression round per message block,
// three finalisation rounds per output half. Keys the asset index.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zl::assets {

struct SipHash128 {
  std::uint64_t h1;  // first (low) output half
  std::uint64_t h2;  // second (high) output half
};

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) noexcept;
SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept;

}  // namespace zl::assets
