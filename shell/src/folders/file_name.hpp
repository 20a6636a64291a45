#pragma once
#include <string_view>

namespace zl::folders {

// A name a page may give a file in a folder it was handed: one plain component, so that
// nothing outside that folder can be named. Not empty, not "." or "..", no "/" and no NUL.
bool is_plain_file_name(std::string_view name);

}  // namespace zl::folders
