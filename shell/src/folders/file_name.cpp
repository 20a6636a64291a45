/*
 * Decides which names a page may give a file it writes, and forms the writer's temporary file
 * names. is_plain_file_name rejects any name that is_temp_file_name accepts, so a page-chosen name
 * never matches a temporary file.
 */
#include "folders/file_name.hpp"

#include <algorithm>

namespace zl::folders {

namespace {
constexpr std::string_view kTempPrefix = ".zl-";
constexpr std::string_view kTempSuffix = ".part";
constexpr std::size_t kTempDigits = 16;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// C0 controls and DEL, and the C1 controls as UTF-8 (U+0080 to U+009F: 0xC2 0x80-0x9F).
bool has_control_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9f &&
        static_cast<unsigned char>(name[i + 1]) >= 0x80)
      return true;
  }
  return false;
}
}  // namespace

std::string temp_file_name(std::string_view sixteen_hex_digits) {
  return std::string(kTempPrefix) + std::string(sixteen_hex_digits) + std::string(kTempSuffix);
}

bool is_temp_file_name(std::string_view name) {
  // Exact length first: 4 + 16 + 5 = 25 characters, so a name with more digits is not a temporary
  // name and may be a plain one.
  if (name.size() != kTempPrefix.size() + kTempDigits + kTempSuffix.size()) return false;
  if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return false;
  const auto digits = name.substr(kTempPrefix.size(), kTempDigits);
  // Upper-case hex counts here too, so ".zl-ABCDEF0123456789.part" is also refused as a page's
  // name.
  return std::all_of(digits.begin(), digits.end(), is_hex);
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos || has_control_character(name)) return false;
  return !is_temp_file_name(name);
}

}  // namespace zl::folders
