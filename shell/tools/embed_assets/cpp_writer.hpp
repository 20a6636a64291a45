#pragma once
// Turns a built store into a C++ source file whose read-only arrays hold the store's data and
// which defines zl::assets::embedded_asset_store().
#include <filesystem>
#include <string>

#include "store_builder.hpp"

namespace zl::embed {

// The whole source text; the same store always gives the same text.
std::string render_cpp(const BuiltStore& store);

// Writes `content` to `path` unless the file already holds exactly that (so that an unchanged
// store does not trigger a rebuild). False, with `error` set, when writing fails.
bool write_if_changed(const std::filesystem::path& path, const std::string& content, std::string& error);

}  // namespace zl::embed
