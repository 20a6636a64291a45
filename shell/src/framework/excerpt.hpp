#pragma once
// Texts a page sent, repeated in an error message: a page can send megabytes, and an answer
// that echoes them whole costs as much again on the way back. Longer texts are cut.
#include <cstddef>
#include <string>
#include <string_view>

namespace zl::fw {

inline constexpr std::size_t MAX_EXCERPT_BYTES = 200;

// `text` itself when it has at most `max` bytes; otherwise its first bytes up to a character
// boundary, then "…" and the full length, as in "/xxxx… (52428800 bytes)".
std::string excerpt(std::string_view text, std::size_t max = MAX_EXCERPT_BYTES);

}  // namespace zl::fw
