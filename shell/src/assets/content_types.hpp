#pragma once
// Content types of served files: recognised from the content's leading bytes first, then from the
// requested path's extension.
#include <cstdint>
#include <span>
#include <string_view>

namespace zl::assets {

// The type whose signature the content starts with, or an empty view when none matches.
std::string_view type_by_signature(std::span<const std::uint8_t> content) noexcept;

// The type for the text after the last "." of the path (the whole path when it has none);
// "text/html" for anything the table does not name.
std::string_view type_by_extension(std::string_view path) noexcept;

// Signatures first (skipped for paths ending in ".svg"; a "text/plain" match does not count),
// then the extension.
std::string_view content_type(std::string_view requested_path, std::span<const std::uint8_t> content) noexcept;

}  // namespace zl::assets
