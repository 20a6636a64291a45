// Serves the largest file of a store over and over and compares the throughput (decompressed MB/s)
// with a one-shot brotli decompression of the same stream into a ready buffer.
//
//   zl_assets_bench                       the store compiled into this build (the web folder)
//   zl_assets_bench <folder>              a store built in memory from a folder
//   zl_assets_bench --generated           a store built in memory from generated files
//   zl_assets_bench --has-builtin-store   exit status 0 when this build carries the store
#include <brotli/decode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "assets/asset_store.hpp"
#include "assets/serve_asset.hpp"
#include "store_builder.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kOrigin = "zandor://localhost";

// A page of about 4 MiB that compresses roughly like the Lab page (markup, script, German text).
std::vector<zl::embed::SourceFile> generated_files() {
  static const char* const kWords[] = {"Körnung", "Licht", "Farbe", "Film", "Belichtung", "Kontrast", "Weißabgleich",
                                       "function", "return", "const", "let", "if", "else", "for", "document",
                                       "style", "class", "<div>", "</div>", "<span class=\"zv\">", "</span>",
                                       "0.5", "1.0", "255", "=>", "{", "}", "(", ")", ";", "Anwenden", "Fertig"};
  std::mt19937 rng(42);
  std::string page = "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\"></head><body>\n";
  while (page.size() < (4u << 20)) {
    page += kWords[rng() % std::size(kWords)];
    page += (rng() % 9 == 0) ? "\n" : " ";
    if (rng() % 50 == 0) page += std::to_string(rng() % 100000);
  }
  page += "</body></html>\n";
  std::vector<std::uint8_t> noise(200000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  return {{"/index.html", {page.begin(), page.end()}}, {"/assets/noise.png", noise}};
}

std::string url_for(std::string_view key) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string url(kOrigin);
  for (unsigned char c : key) {
    if (std::isalnum(c) || std::strchr("/-._~", c) != nullptr) {
      url.push_back(static_cast<char>(c));
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

// Alternates the two calls one by one for about `seconds` and times each call on its own, so that
// clock changes and a busy moment weigh on both alike. Returns MB/s of output for each.
template <typename A, typename B>
std::pair<double, double> alternate(A&& a, B&& b, double seconds) {
  double time_a = 0, time_b = 0;
  std::size_t bytes_a = 0, bytes_b = 0;
  const auto start = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
    auto t0 = Clock::now();
    bytes_a += a();
    auto t1 = Clock::now();
    bytes_b += b();
    auto t2 = Clock::now();
    time_a += std::chrono::duration<double>(t1 - t0).count();
    time_b += std::chrono::duration<double>(t2 - t1).count();
  }
  return {static_cast<double>(bytes_a) / 1e6 / time_a, static_cast<double>(bytes_b) / 1e6 / time_b};
}

int run(const zl::assets::AssetStore& store, const char* label) {
  const zl::assets::AssetEntry* largest = nullptr;
  std::size_t largest_size = 0;
  for (const auto& e : store.iter()) {
    const auto content = store.get(e.key);
    if (content && content->size() >= largest_size) {
      largest = &e;
      largest_size = content->size();
    }
  }
  if (largest == nullptr || largest_size == 0) {
    std::fprintf(stderr, "zl_assets_bench: the store holds no readable file\n");
    return 1;
  }
  const std::string url = url_for(largest->key);
  const auto check = zl::assets::serve_asset(store, url, kOrigin);
  if (check.status != 200 || check.body.size() < largest_size - std::min<std::size_t>(largest_size, 64)) {
    std::fprintf(stderr, "zl_assets_bench: %s did not serve its own file\n", url.c_str());
    return 1;
  }

  std::vector<std::uint8_t> ready(largest_size);
  auto serve = [&] { return zl::assets::serve_asset(store, url, kOrigin).body.size(); };
  auto raw = [&] {
    std::size_t out = ready.size();
    if (BrotliDecoderDecompress(largest->data.size(), largest->data.data(), &out, ready.data()) !=
        BROTLI_DECODER_RESULT_SUCCESS) {
      std::fprintf(stderr, "zl_assets_bench: reference decompression failed\n");
      std::exit(1);
    }
    return out;
  };

  alternate(serve, raw, 0.2);  // warm-up
  const auto [best_serve, best_raw] = alternate(serve, raw, 2.0);
  std::printf("store: %s, %zu files\n", label, store.iter().size());
  std::printf("largest file: %.*s, %zu bytes (%zu compressed)\n", static_cast<int>(largest->key.size()),
              largest->key.data(), largest_size, largest->data.size());
  std::printf("serve_asset:      %8.1f MB/s\n", best_serve);
  std::printf("brotli reference: %8.1f MB/s\n", best_raw);
  std::printf("ratio serve/reference: %.2f\n", best_serve / best_raw);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string arg = argc > 1 ? argv[1] : "";
#ifdef ZL_BENCH_BUILTIN_STORE
  constexpr bool kBuiltin = true;
#else
  constexpr bool kBuiltin = false;
#endif
  if (arg == "--has-builtin-store") return kBuiltin ? 0 : 1;
  if (arg.empty()) {
#ifdef ZL_BENCH_BUILTIN_STORE
    return run(zl::assets::embedded_asset_store(), "built into the program");
#else
    std::fprintf(stderr, "zl_assets_bench: this build has no built-in store; pass a folder or --generated\n");
    return 2;
#endif
  }
  std::string error;
  auto built = arg == "--generated" ? zl::embed::build_store(generated_files(), error)
                                    : zl::embed::build_store(std::filesystem::path(arg), error);
  if (!built) {
    std::fprintf(stderr, "zl_assets_bench: %s\n", error.c_str());
    return 1;
  }
  return run(built->view(), arg == "--generated" ? "generated" : arg.c_str());
}
