#pragma once
// The perfect-hash index shared by the file table and the page hash map: one SipHash of the key
// picks a bucket, the bucket's displacement pair turns the hash into a slot.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zl::assets {

// One displacement pair per bucket.
struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

struct KeyHash {
  std::uint32_t g;   // bits 32..63 of h1: chooses the bucket
  std::uint32_t f1;  // bits 0..31 of h1
  std::uint32_t f2;  // bits 0..31 of h2
};

// SipHash-1-3 (128-bit) of the key's bytes with k0 = 0 and k1 = hash_key.
KeyHash hash_key_parts(std::uint64_t hash_key, std::string_view key) noexcept;

// Slot of a hashed key: bucket g mod |displacements|, then (d2 + f1*d1 + f2) wrapping in 32 bits,
// mod entry_count. None when there are no buckets or no entries.
std::optional<std::size_t> slot_of(const KeyHash& h, std::span<const Displacement> displacements,
                                   std::size_t entry_count) noexcept;

inline std::optional<std::size_t> slot_of(std::uint64_t hash_key, std::span<const Displacement> displacements,
                                          std::size_t entry_count, std::string_view key) noexcept {
  if (displacements.empty() || entry_count == 0) return std::nullopt;
  return slot_of(hash_key_parts(hash_key, key), displacements, entry_count);
}

}  // namespace zl::assets
