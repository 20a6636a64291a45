#include "folders/listing.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

namespace zl::folders {

namespace {

using FolderId = std::pair<dev_t, ino_t>;

std::vector<std::string> entry_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* e = readdir(dir))
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void walk(const std::string& folder, const std::string& relative, std::set<FolderId>& seen,
          std::vector<ListedFile>& out) {
  for (const auto& name : entry_names(folder)) {
    const std::string path = folder + "/" + name;
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;  // a dangling link or a vanished entry
    if (S_ISREG(st.st_mode)) {
      out.push_back({path, rel});
    } else if (S_ISDIR(st.st_mode) && seen.insert({st.st_dev, st.st_ino}).second) {
      walk(path, rel, seen, out);
    }
  }
}

}  // namespace

std::vector<ListedFile> list_files(const std::string& root) {
  std::vector<ListedFile> out;
  struct stat st;
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return out;
  std::set<FolderId> seen{{st.st_dev, st.st_ino}};
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  walk(base == "/" ? "" : base, "", seen, out);
  return out;
}

}  // namespace zl::folders
