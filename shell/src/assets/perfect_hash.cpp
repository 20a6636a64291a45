/*
 * Maps a key to one table slot in constant time. hash_key_parts splits a keyed SipHash into three
 * 32-bit parts, and slot_of uses g to pick a bucket and f1, f2 with that bucket's pair. Tables
 * with entries always yield a slot, so callers must compare the stored key.
 */
#include "assets/perfect_hash.hpp"

#include "assets/siphash13.hpp"

namespace zl::assets {

KeyHash hash_key_parts(std::uint64_t hash_key, std::string_view key) noexcept {
  const SipHash128 h = siphash13_128(0, hash_key, key);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
          static_cast<std::uint32_t>(h.h2)};
}

std::optional<std::size_t> slot_of(const KeyHash& h, std::span<const Displacement> displacements,
                                   std::size_t entry_count) noexcept {
  if (displacements.empty() || entry_count == 0) return std::nullopt;
  const auto buckets = static_cast<std::uint32_t>(displacements.size());
  const Displacement& d = displacements[h.g % buckets];
  // For example, d1 = 2, d2 = 5, f1 = 3 and f2 = 1 give 5 + 6 + 1 = 12, which is slot 2 of ten
  // entries.
  const std::uint32_t mixed = d.d2 + h.f1 * d.d1 + h.f2;  // unsigned: wraps modulo 2^32
  return static_cast<std::size_t>(mixed % static_cast<std::uint32_t>(entry_count));
}

}  // namespace zl::assets
