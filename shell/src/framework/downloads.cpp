#include "framework/downloads.hpp"

#include <filesystem>

namespace zl::fw {

namespace {
// Keeps only the last path segment, so a suggested name cannot leave the folder.
std::string plain_name(const std::string& suggested) {
  std::string name = suggested;
  if (auto cut = name.find_last_of("/\\"); cut != std::string::npos) name = name.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}
}  // namespace

std::string unique_download_path(const std::string& folder, const std::string& suggested_name,
                                 const std::set<std::string>& taken) {
  namespace fs = std::filesystem;
  const std::string name = plain_name(suggested_name);
  fs::path first = fs::path(folder) / name;
  std::error_code ec;
  auto free = [&](const fs::path& p) { return !fs::exists(p, ec) && !taken.count(p.string()); };
  if (free(first)) return first.string();
  auto dot = name.find_last_of('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  std::string ext = (dot == std::string::npos || dot == 0) ? "" : name.substr(dot);
  for (int n = 2;; ++n) {
    fs::path candidate = fs::path(folder) / (stem + " (" + std::to_string(n) + ")" + ext);
    if (free(candidate)) return candidate.string();
  }
}

}  // namespace zl::fw
