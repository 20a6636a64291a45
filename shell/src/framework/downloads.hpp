#pragma once
#include <set>
#include <string>

namespace zl::fw {

// Where a download is saved: `folder` joined with the suggested name reduced to a plain
// file name; when that file exists, " (2)", " (3)", … go before the extension. Never an
// existing file and never one of `taken` (downloads still in flight).
std::string unique_download_path(const std::string& folder, const std::string& suggested_name,
                                 const std::set<std::string>& taken = {});

}  // namespace zl::fw
