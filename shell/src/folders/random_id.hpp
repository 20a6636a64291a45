#pragma once
#include <string>

namespace zl::folders {

// 128 random bits from the system as 32 lower-case hex digits: ids a page cannot guess.
std::string random_id();

}  // namespace zl::folders
