#pragma once
// How deeply a JSON text nests, found without parsing it, so that a hostile text is refused
// before any recursive code (parser, printer, the page's script engine) sees it.
#include <cstddef>
#include <string_view>

namespace zl::fw {

// True when some value of `json` lies inside more than `limit` objects and arrays together.
// Brackets inside strings do not count; the text need not be valid JSON.
bool json_nests_deeper_than(std::string_view json, std::size_t limit);

}  // namespace zl::fw
