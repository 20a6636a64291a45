/*
 * Reads a folder into files sorted by key, then searches for a perfect-hash index. It draws hash
 * keys from a seeded generator, and for each one tries to give every bucket of keys a displacement
 * pair that lands its keys in free slots. It then compresses each file into the slot the index
 * gives it and collects CSP hash sources for the .js files. Last, refresh_view points the run-time
 * record at the finished buffers.
 */
#include "store_builder.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

#include "assets/utf8.hpp"

namespace zl::embed {
namespace fs = std::filesystem;

namespace {

// Bucket count is ceil(n / 5); 12 keys give 3 buckets.
constexpr std::size_t kKeysPerBucket = 5;
constexpr std::uint64_t kSearchSeed = 0x5a616e646f724c62ULL;  // any fixed value: keeps builds reproducible
// Attempt limit; each attempt draws a new hash_key from the generator.
constexpr int kMaxHashKeys = 1000;

bool read_file(const fs::path& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Lossy decoding replaces invalid bytes, so the text is UTF-8 exactly when decoding returns it
// unchanged.
bool is_utf8(const std::string& s) { return assets::utf8_lossy(std::string_view(s)) == s; }

// One attempt with a given hash_key; false when some bucket finds no free placement.
bool try_place(const std::vector<assets::KeyHash>& hashes, std::size_t bucket_count,
               std::vector<assets::Displacement>& displacements, std::vector<std::size_t>& slots) {
  const std::size_t n = hashes.size();
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % static_cast<std::uint32_t>(bucket_count)].push_back(i);

  // Fill the crowded buckets first, while most slots are still free.
  std::vector<std::size_t> order(bucket_count);
  for (std::size_t b = 0; b < bucket_count; ++b) order[b] = b;
  // The stable sort keeps equal-sized buckets in index order, so the search and its result are
  // reproducible.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  displacements.assign(bucket_count, {0, 0});
  slots.assign(n, 0);
  std::vector<bool> taken(n, false);
  std::vector<std::size_t> trial;

  for (std::size_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    // Tries the pairs in order, d1 outer and d2 inner, each below n: up to n² pairs per bucket.
    // The first pair that puts every member into a distinct free slot wins.
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        trial.clear();
        const assets::Displacement d{d1, d2};
        bool ok = true;
        for (std::size_t k : members) {
          // Uses the run-time slot function with this single pair, so build and lookup agree on
          // every slot.
          const auto slot = *assets::slot_of(hashes[k], std::span(&d, 1), n);
          // A pair fails when a slot is taken by an earlier bucket or by another member of this
          // bucket under the same pair.
          if (taken[slot] || std::find(trial.begin(), trial.end(), slot) != trial.end()) {
            ok = false;
            break;
          }
          trial.push_back(slot);
        }
        if (!ok) continue;
        // Slots are marked only once every member fits, so a failed pair leaves `taken` as it was.
        displacements[b] = d;
        for (std::size_t m = 0; m < members.size(); ++m) {
          taken[trial[m]] = true;
          slots[members[m]] = trial[m];
        }
        placed = true;
      }
    }
    // One bucket with no pair fails the whole attempt; build_index then tries the next hash_key.
    if (!placed) return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<SourceFile>> read_folder(const fs::path& folder, std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    error = "not a folder: " + folder.string();
    return std::nullopt;
  }
  std::vector<SourceFile> files;
  fs::recursive_directory_iterator it(folder, ec), end;
  // increment(ec) ends the loop with ec set instead of throwing on a listing error.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    // Folders are skipped here; the iterator itself walks the files inside them.
    if (it->is_directory(ec)) continue;
    if (!it->is_regular_file(ec)) {
      error = "not a regular file: " + path.string();
      return std::nullopt;
    }
    // For folder "web", the file web/js/app.js gets the key "/js/app.js"; generic_string uses "/"
    // on every platform.
    std::string key(1, '/');
    key += path.lexically_relative(folder).generic_string();
    if (!is_utf8(key)) {
      error = "file name is not UTF-8: " + path.string();
      return std::nullopt;
    }
    SourceFile file{std::move(key), {}};
    if (!read_file(path, file.bytes)) {
      error = "cannot read " + path.string();
      return std::nullopt;
    }
    files.push_back(std::move(file));
  }
  if (ec) {
    error = "cannot list " + folder.string() + ": " + ec.message();
    return std::nullopt;
  }
  // Byte-wise sort, so key order does not depend on the order of the listing.
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  return files;
}

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  // The estimate returns 0 when the input is too large for it to compute.
  if (size == 0) size = bytes.size() + (bytes.size() >> 2) + 1024;  // beyond the estimate's range
  std::vector<std::uint8_t> out(size);
  // Quality 9, window 2^22; size goes in as the buffer's capacity and comes back as the bytes
  // written.
  if (!BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(), &size, out.data())) {
    out.clear();
    return out;
  }
  out.resize(size);
  return out;
}

std::string csp_hash_source(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &digest_len, EVP_sha256(), nullptr);
  // Room for the Base64 of the largest digest plus the NUL that EVP_EncodeBlock writes; SHA-256's
  // 32 bytes give 44 characters.
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int b64_len = EVP_EncodeBlock(b64, digest, static_cast<int>(digest_len));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(b64_len)) + "'";
}

std::optional<PerfectHashIndex> build_index(const std::vector<std::string>& keys, std::string& error) {
  // A set smaller than the list means some key repeats.
  if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size()) {
    error = "duplicate keys";
    return std::nullopt;
  }
  PerfectHashIndex index;
  const std::size_t n = keys.size();
  // No keys give hash_key 0 and no displacements.
  if (n == 0) return index;
  const std::size_t bucket_count = (n + kKeysPerBucket - 1) / kKeysPerBucket;

  std::mt19937_64 rng(kSearchSeed);
  std::vector<assets::KeyHash> hashes(n);
  // The fixed seed yields the same hash_key sequence on every run, so the same keys always give
  // the same index.
  for (int attempt = 0; attempt < kMaxHashKeys; ++attempt) {
    index.hash_key = rng();
    for (std::size_t i = 0; i < n; ++i) hashes[i] = assets::hash_key_parts(index.hash_key, keys[i]);
    if (try_place(hashes, bucket_count, index.displacements, index.slot_of_key)) return index;
  }
  error = "no perfect-hash index found for " + std::to_string(n) + " keys";
  return std::nullopt;
}

// Rebuilds the entry and hash views from the public vectors and must run after they change.
void BuiltStore::refresh_view() {
  entry_views_.clear();
  for (std::size_t i = 0; i < keys.size(); ++i) entry_views_.push_back({keys[i], data[i]});
  hash_views_.clear();
  for (const std::string& s : script_hash_sources) hash_views_.push_back({assets::CspHash::Kind::Script, s});
  // The page map shares the file index's key; it holds no pages.
  view_ = assets::AssetStore{hash_key, displacements, entry_views_, hash_views_, {hash_key, {}, {}}};
}

std::optional<BuiltStore> build_store(std::vector<SourceFile> files, std::string& error) {
  std::vector<std::string> keys;
  keys.reserve(files.size());
  for (const SourceFile& f : files) keys.push_back(f.key);
  auto index = build_index(keys, error);
  if (!index) return std::nullopt;

  BuiltStore store;
  store.hash_key = index->hash_key;
  store.displacements = std::move(index->displacements);
  store.keys.resize(files.size());
  store.data.resize(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SourceFile& f = files[i];
    // Files arrive in key order but land in slot order; keys[slot] and data[slot] together form
    // one row.
    const std::size_t slot = index->slot_of_key[i];
    store.data[slot] = brotli_compress(f.bytes);
    if (store.data[slot].empty()) {
      error = "brotli compression failed for " + f.key;
      return std::nullopt;
    }
    // Hash sources are appended in file order, not in slot order.
    if (fs::path(f.key).extension() == ".js") store.script_hash_sources.push_back(csp_hash_source(f.bytes));
    store.keys[slot] = std::move(f.key);
  }
  store.refresh_view();
  return store;
}

std::optional<BuiltStore> build_store(const fs::path& folder, std::string& error) {
  auto files = read_folder(folder, error);
  if (!files) return std::nullopt;
  return build_store(std::move(*files), error);
}

}  // namespace zl::embed
