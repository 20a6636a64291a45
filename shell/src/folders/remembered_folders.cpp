/*
 * Loads the map from id to folder once at construction, and `remember` rewrites the whole file on
 * each change.
 */
#include "folders/remembered_folders.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace zl::folders {

RememberedFolders::RememberedFolders(std::string file) : file_(std::move(file)) {
  std::ifstream in(file_);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, text that is not valid JSON parses to a discarded value, which is not an
  // object.
  auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (!doc.is_object()) return;  // a damaged file only loses the remembered folders
  for (auto& [id, folder] : doc.items())
    if (folder.is_string()) folders_[id] = folder.get<std::string>();
}

std::string RememberedFolders::last(const std::string& id) const {
  auto it = folders_.find(id);
  return it == folders_.end() ? std::string() : it->second;
}

void RememberedFolders::remember(const std::string& id, const std::string& folder) {
  folders_[id] = folder;
  nlohmann::json doc = folders_;
  // The new content goes to a ".new" file that is then renamed over the old file, so a failed
  // write leaves the old file in place. The map in memory keeps the new folder even then.
  const std::string temp = file_ + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return;
    out << doc.dump(1) << "\n";
    if (!out.flush()) return;
  }
  std::rename(temp.c_str(), file_.c_str());
}

}  // namespace zl::folders
