// The pixels of one picture as an answer to the page: as the JSON list of numbers that
// "plugin:image|rgba" used to give, and as the bytes (Base64 on the way) it gives now. Prints
// the time to make the answer's text, its size, and the memory the JSON list took as values.
//   zl_rgba_reply_bench [width height]     (default 2048 2048)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/call_script.hpp"
#include "framework/command.hpp"

namespace {

template <typename F>
double seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t w = argc > 2 ? std::strtoul(argv[1], nullptr, 10) : 2048;
  const std::size_t h = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2048;
  std::vector<std::uint8_t> rgba(w * h * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 37 + (i >> 11));

  std::string list_text, bytes_text;
  std::size_t list_values = 0;
  const double list_s = seconds([&] {
    auto reply = zl::fw::CommandReply::success(nlohmann::json(rgba));
    list_values = reply.value.size();
    list_text = zl::fw::reply_text(reply);
  });
  const double bytes_s = seconds([&] { bytes_text = zl::fw::reply_text(zl::fw::CommandReply::binary(rgba)); });

  const double mb = 1e6;
  std::printf("picture %zu x %zu, %.1f MB of RGBA\n", w, h, rgba.size() / mb);
  std::printf("JSON list of numbers: %.3f s, text %.1f MB, values %.1f MB (%zu x %zu bytes)\n", list_s,
              list_text.size() / mb, list_values * sizeof(nlohmann::json) / mb, list_values, sizeof(nlohmann::json));
  std::printf("bytes as Base64:      %.3f s, text %.1f MB\n", bytes_s, bytes_text.size() / mb);
  std::printf("ratio list / bytes:   time %.1fx, text %.2fx\n", list_s / bytes_s,
              double(list_text.size()) / double(bytes_text.size()));
}
