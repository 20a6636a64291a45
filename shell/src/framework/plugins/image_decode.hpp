#pragma once
// Decoding of encoded pictures for the image commands, with the picture's size read from its
// header first: a small file can announce billions of pixels, and those are refused before
// any pixel memory is taken.
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "framework/resources.hpp"

namespace zl::fw {

// About 400 MB of RGBA; larger pictures are refused.
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 100'000'000;

// The picture, or the error text for the page.
using DecodeResult = std::variant<ImageResource, std::string>;

DecodeResult decode_image_bytes(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels = MAX_IMAGE_PIXELS);
DecodeResult decode_image_file(const std::string& path, std::uint64_t max_pixels = MAX_IMAGE_PIXELS);

}  // namespace zl::fw
