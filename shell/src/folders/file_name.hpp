#pragma once
#include <string>
#include <string_view>

namespace zl::folders {

// A name a page may give a file in a folder it was handed: one plain component, so that
// nothing outside that folder can be named. Not empty, not "." or "..", no "/", no control
// character (NUL, newline and the like: they break listings and scripts that read names), and
// not a name of the writer's own temporary files, which it may remove.
bool is_plain_file_name(std::string_view name);

// The writer's temporary files: ".zl-" followed by 16 hex digits and ".part".
std::string temp_file_name(std::string_view sixteen_hex_digits);
bool is_temp_file_name(std::string_view name);

}  // namespace zl::folders
