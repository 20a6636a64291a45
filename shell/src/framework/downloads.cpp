#include "framework/downloads.hpp"

#include <unistd.h>

#include <filesystem>

namespace zl::fw {

namespace {

// The longest file name in bytes that the folder's file system takes (255 on the usual ones).
std::size_t longest_name(const std::string& folder) {
  const long n = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<std::size_t>(n) : 255;
}

// At most `bytes` bytes of `text`, never cut inside a UTF-8 sequence.
std::string utf8_prefix(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// Keeps only the last path segment, so a suggested name cannot leave the folder. A NUL byte
// would end the name for the file system (and turn it into the folder itself), so none stays.
std::string plain_name(std::string name) {
  std::erase(name, '\0');
  if (auto cut = name.find_last_of("/\\"); cut != std::string::npos) name = name.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

}  // namespace

std::string unique_download_path(const std::string& folder, const std::string& suggested_name,
                                 const std::set<std::string>& taken) {
  namespace fs = std::filesystem;
  const std::string name = plain_name(suggested_name);
  const std::size_t longest = longest_name(folder);
  // The extension is kept whole unless it is itself most of an over-long name.
  auto dot = name.find_last_of('.');
  if (dot == 0 || (dot != std::string::npos && name.size() - dot > longest / 2)) dot = std::string::npos;
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  // A name too long for the file system would make the download fail: the stem gives way.
  auto candidate = [&](const std::string& tag) {
    return fs::path(folder) / (utf8_prefix(stem, longest - tag.size() - ext.size()) + tag + ext);
  };
  std::error_code ec;
  auto free = [&](const fs::path& p) { return !fs::exists(p, ec) && !taken.count(p.string()); };
  for (int n = 1;; ++n) {
    fs::path p = candidate(n == 1 ? "" : " (" + std::to_string(n) + ")");
    if (free(p)) return p.string();
  }
}

}  // namespace zl::fw
