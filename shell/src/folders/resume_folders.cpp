/*
 * Tracks, per window label, the folders the current document chose and the folders kept from a
 * document whose process was lost. `page_ended` moves the chosen folders to kept on a loss. It
 * lets them outlast the one document replacement that follows and clears them at any other end.
 * `take` hands a kept folder out once.
 */
#include "folders/resume_folders.hpp"

namespace zl::folders {

void ResumeFolders::chosen(const std::string& label, FolderUse use, const std::string& path) {
  windows_[label].chosen.of(use) = path;
}

std::optional<std::string> ResumeFolders::kept(const std::string& label, FolderUse use) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return use == FolderUse::Read ? it->second.kept.read : it->second.kept.write;
}

std::optional<std::string> ResumeFolders::take(const std::string& label, FolderUse use) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  auto path = std::move(it->second.kept.of(use));
  // Moving out of an optional leaves it engaged, holding an empty string, so it is reset
  // explicitly.
  it->second.kept.of(use).reset();
  if (path) it->second.chosen.of(use) = *path;
  return path;
}

void ResumeFolders::page_ended(const std::string& label, fw::PageEnd how) {
  if (how == fw::PageEnd::WindowClosed) {
    windows_.erase(label);
    return;
  }
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  Window& w = it->second;
  if (how == fw::PageEnd::ProcessLost) {
    w.kept = std::move(w.chosen);
    w.before_reload = true;
  } else if (how == fw::PageEnd::Replaced && w.before_reload) {
    w.before_reload = false;  // the reload's document: the kept folders are for it
  } else {
    w.kept = {};
    w.before_reload = false;
  }
  w.chosen = {};
  // A window with nothing kept and no pending reload is removed, which keeps the map from growing.
  if (!w.kept.read && !w.kept.write && !w.before_reload) windows_.erase(it);
}

}  // namespace zl::folders
