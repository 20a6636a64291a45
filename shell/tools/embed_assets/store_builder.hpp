#pragma once
// Build-time side of the asset store: reads a web folder, compresses every file, hashes the
// scripts and finds a collision-free perfect-hash index for the run-time lookup.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "assets/asset_store.hpp"

namespace zl::embed {

struct SourceFile {
  std::string key;                  // "/" + path relative to the folder, "/" separated
  std::vector<std::uint8_t> bytes;  // the file as it is
};

// Every file under `folder` (a link to a file counts as that file), sorted by key byte for byte.
// None, with `error` set, when the folder or a file cannot be read, an entry is neither a file nor
// a folder, or a name is not UTF-8.
std::optional<std::vector<SourceFile>> read_folder(const std::filesystem::path& folder, std::string& error);

// One brotli stream at quality 9, window 2^22, generic mode.
std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes);

// "'sha256-" + standard Base64 (with padding) of the SHA-256 digest + "'".
std::string csp_hash_source(std::span<const std::uint8_t> bytes);

struct PerfectHashIndex {
  std::uint64_t hash_key = 0;
  std::vector<assets::Displacement> displacements;  // ceil(n / 5) pairs
  std::vector<std::size_t> slot_of_key;             // slot of keys[i] under the run-time lookup
};

// A deterministic (seeded) search for hash_key and displacement pairs that give every key a slot
// of its own under the run-time lookup. None, with `error` set, for duplicate keys or when no
// assignment is found.
std::optional<PerfectHashIndex> build_index(const std::vector<std::string>& keys, std::string& error);

// A finished store held in memory. Move-only: `view()` refers into its own buffers.
class BuiltStore {
 public:
  BuiltStore() = default;
  BuiltStore(BuiltStore&&) = default;
  BuiltStore& operator=(BuiltStore&&) = default;
  BuiltStore(const BuiltStore&) = delete;
  BuiltStore& operator=(const BuiltStore&) = delete;

  // The run-time record over this store's data.
  const assets::AssetStore& view() const { return view_; }

  // Rows in slot order: key and compressed data.
  std::vector<std::string> keys;
  std::vector<std::vector<std::uint8_t>> data;
  std::uint64_t hash_key = 0;
  std::vector<assets::Displacement> displacements;
  std::vector<std::string> script_hash_sources;  // in key order of the "js" files

  // Points the record at the buffers above; call after changing them.
  void refresh_view();

 private:
  std::vector<assets::AssetEntry> entry_views_;
  std::vector<assets::CspHash> hash_views_;
  assets::AssetStore view_;
};

// Builds the store over the given files (keys must be unique).
std::optional<BuiltStore> build_store(std::vector<SourceFile> files, std::string& error);
// Reads `folder` and builds the store over it.
std::optional<BuiltStore> build_store(const std::filesystem::path& folder, std::string& error);

}  // namespace zl::embed
