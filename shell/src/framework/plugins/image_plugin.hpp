#pragma once
// Limits of the image commands that the page can see.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zl::fw {

// The most pixel bytes one "rgba" answer carries (a 4096 × 4096 picture): on the way they exist
// as Base64 text in both processes and as bytes in the page, some hundreds of megabytes at this
// size; larger pictures are refused.
inline constexpr std::size_t MAX_RGBA_REPLY_BYTES = 64u * 1024 * 1024;

std::string pixels_too_large_text(std::uint32_t width, std::uint32_t height);

}  // namespace zl::fw
