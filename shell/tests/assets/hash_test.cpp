#include <gtest/gtest.h>

#include "assets/perfect_hash.hpp"
#include "assets/siphash13.hpp"

namespace zl::assets {
namespace {

constexpr std::uint64_t kReleaseKey = 0xe207de9eb6020399ULL;

TEST(SipHash13, KnownValueOfTheStartPageKey) {
  const SipHash128 h = siphash13_128(0, kReleaseKey, std::string_view("/index.html"));
  EXPECT_EQ(h.h1, 0x67e90f015ba0187fULL);
  EXPECT_EQ(h.h2, 0x8e34b778be836062ULL);
}

TEST(PerfectHash, StartPageKeyLandsInBucket21AndSlot114) {
  const KeyHash h = hash_key_parts(kReleaseKey, "/index.html");
  EXPECT_EQ(h.g, 1743326977u);
  EXPECT_EQ(h.f1, 1537218687u);
  EXPECT_EQ(h.f2, 3196280930u);
  EXPECT_EQ(h.g % 28u, 21u);

  // 28 buckets for 140 files; only bucket 21 matters for this key.
  std::vector<Displacement> displacements(28, Displacement{0, 0});
  displacements[21] = {9, 129};
  EXPECT_EQ(slot_of(h, displacements, 140), 114u);
}

TEST(PerfectHash, NoBucketsOrNoEntriesGiveNoSlot) {
  const Displacement d{1, 2};
  EXPECT_FALSE(slot_of(kReleaseKey, {}, 5, "/index.html").has_value());
  EXPECT_FALSE(slot_of(kReleaseKey, std::span(&d, 1), 0, "/index.html").has_value());
}

TEST(SipHash13, EveryTailLengthAndTheKeyTakePart) {
  // Keys of 0..17 bytes cover an empty message, every tail length and more than two blocks;
  // a prefix must never hash like the longer key, and k0/k1 must both matter.
  const std::string text = "/assets/zv-zoomhud.js";
  std::vector<std::uint64_t> seen;
  for (std::size_t len = 0; len <= 17; ++len) {
    const SipHash128 h = siphash13_128(0, kReleaseKey, std::string_view(text).substr(0, len));
    for (std::uint64_t s : seen) EXPECT_NE(s, h.h1) << "length " << len;
    seen.push_back(h.h1);
  }
  const SipHash128 a = siphash13_128(0, kReleaseKey, std::string_view("/index.html"));
  const SipHash128 b = siphash13_128(1, kReleaseKey, std::string_view("/index.html"));
  const SipHash128 c = siphash13_128(0, kReleaseKey ^ 1, std::string_view("/index.html"));
  EXPECT_NE(a.h1, b.h1);
  EXPECT_NE(a.h1, c.h1);
}

}  // namespace
}  // namespace zl::assets
