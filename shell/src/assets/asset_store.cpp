/*
 * Decompresses embedded brotli streams and looks up rows through the perfect-hash index. get uses
 * find first and decompresses only after an exact key match. csp_hashes copies the folder-wide
 * script hashes and appends the page's own.
 */
#include "assets/asset_store.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace zl::assets {
namespace {

constexpr std::size_t kChunk = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const noexcept { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(compressed.size());
  std::uint8_t chunk[kChunk];

  std::size_t pos = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = compressed.data();
  for (;;) {
    // Input is handed over in slices of at most 4096 bytes, and a new slice only once the decoder
    // has consumed the last; a 10000-byte stream arrives as 4096, 4096 and 1808.
    if (avail_in == 0 && pos < compressed.size()) {
      next_in = compressed.data() + pos;
      avail_in = std::min(kChunk, compressed.size() - pos);
      pos += avail_in;
    }
    std::size_t avail_out = kChunk;
    std::uint8_t* next_out = chunk;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Bytes written this round (kChunk minus the unused avail_out) are kept before the result is
    // acted on, so the output of the final round is not lost.
    out.insert(out.end(), chunk, chunk + (kChunk - avail_out));
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // One stream per file: anything after its end means the data is not what was stored.
        if (avail_in != 0 || pos != compressed.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // The chunk filled up; the loop runs again with a fresh chunk to drain more output.
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // All input has been handed over, yet the decoder still wants more.
        if (pos == compressed.size()) return std::nullopt;  // stream ends early
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

const AssetEntry* AssetStore::find(std::string_view key) const noexcept {
  const auto slot = slot_of(hash_key, displacements, entries.size(), key);
  if (!slot) return nullptr;
  const AssetEntry& e = entries[*slot];
  // Any key hashes to some slot, so only comparing the stored key tells an absent key from a
  // present one.
  return e.key == key ? &e : nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetStore::get(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (e == nullptr) return std::nullopt;
  return brotli_decompress(e->data);
}

const PageScriptHashes* PageHashMap::find(std::string_view key) const noexcept {
  const auto slot = slot_of(hash_key, displacements, entries.size(), key);
  if (!slot) return nullptr;
  const PageScriptHashes& e = entries[*slot];
  return e.key == key ? &e : nullptr;
}

std::vector<CspHash> AssetStore::csp_hashes(std::string_view page_key) const {
  std::vector<CspHash> out(script_hashes.begin(), script_hashes.end());
  if (const PageScriptHashes* page = page_script_hashes.find(page_key)) {
    out.insert(out.end(), page->hashes.begin(), page->hashes.end());
  }
  return out;
}

}  // namespace zl::assets
