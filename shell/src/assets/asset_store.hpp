#pragma once
// The web application's files, brotli-compressed at build time and laid into the executable as
// read-only data, looked up by exact path through a perfect-hash index and decompressed on request.
// The record only refers to that data: copying it copies spans, never file contents.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "assets/perfect_hash.hpp"

namespace zl::assets {

// One embedded file: its path with a leading "/" ("/index.html") and its whole content as one
// brotli stream.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> data;
};

// A content-security-policy hash source: "'sha256-" + Base64(SHA-256) + "'".
struct CspHash {
  enum class Kind { Script, Style } kind;
  std::string_view source;
};

// The inline-script hashes of one page.
struct PageScriptHashes {
  std::string_view key;
  std::span<const CspHash> hashes;
};

// Page key -> hashes of its inline scripts, behind the same index as the file table.
struct PageHashMap {
  std::uint64_t hash_key = 0;
  std::span<const Displacement> displacements;
  std::span<const PageScriptHashes> entries;

  // The row for exactly this page key, or nullptr.
  const PageScriptHashes* find(std::string_view key) const noexcept;
};

struct AssetStore {
  std::uint64_t hash_key = 0;
  std::span<const Displacement> displacements;  // ceil(n / 5) pairs for n entries
  std::span<const AssetEntry> entries;          // row i is the key that hashes to slot i
  std::span<const CspHash> script_hashes;       // one per "js" file of the folder
  PageHashMap page_script_hashes;               // empty: no content security policy is configured

  // The decompressed file stored under exactly this key; none when the key is absent or its
  // stream does not decode completely. Nothing is allocated until the key has matched.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // Every entry (key and compressed data), in slot order.
  std::span<const AssetEntry> iter() const noexcept { return entries; }

  // script_hashes followed by the inline-script hashes stored for this page key.
  std::vector<CspHash> csp_hashes(std::string_view page_key) const;

  // Called once when the event loop is ready; the store needs no preparation.
  void setup() const noexcept {}

  // The row stored under exactly this key, or nullptr; no allocation, no decompression.
  const AssetEntry* find(std::string_view key) const noexcept;
};

// Whole-stream brotli decompression in 4096-byte chunks into a buffer first sized to the
// compressed length. None for a malformed or truncated stream, or bytes after its end.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed);

// The store that the build compiled into this program (defined by the generated source of
// embed_assets; link exactly one such store library).
const AssetStore& embedded_asset_store();

}  // namespace zl::assets
