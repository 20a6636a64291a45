#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zl::config {

// One image in memory: width × height pixels of RGBA, rows top to bottom.
struct WindowIcon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The standard window-icon edge on this platform; a value below 1 falls back to 32.
std::uint32_t standard_icon_size(int reported);

// Decodes the icon embedded in the executable and scales it to the standard size.
// Any failure gives no icon, silently.
std::optional<WindowIcon> load_window_icon(std::span<const std::uint8_t> png, int reported_size);

}  // namespace zl::config
