#pragma once
// The bytes of a file being written reach the window as Base64 text in a page-to-native call.
#include <optional>
#include <string>
#include <string_view>

namespace zl::folders {

// Standard Base64 with padding, nothing else (no line breaks, no URL alphabet); nothing
// when the text is not exactly that.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace zl::folders
