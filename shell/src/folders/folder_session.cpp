/*
 * Keeps each page's open folder descriptors and in-progress file writers under random ids, all
 * behind one mutex. A Writer shares its OpenFolder, so the descriptor closes only once the Target
 * and every Writer into it are gone. Operations find a writer under the session lock, then wait on
 * that writer's own busy lock outside it, so a slow write never blocks other pages.
 */
#include "folders/folder_session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "folders/file_name.hpp"
#include "folders/random_id.hpp"

namespace zl::folders {

FolderSession::OpenFolder::~OpenFolder() { ::close(fd); }

std::string too_many_writers_text() {
  return "Zu viele Dateien gleichzeitig zum Schreiben offen (höchstens " + std::to_string(MAX_OPEN_WRITERS) + ")";
}

Opened FolderSession::add_target(const std::string& owner, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The folder is opened before locking; a failure returns the system's text for errno.
  if (fd < 0) return {{}, system_message(errno)};
  std::lock_guard lock(mutex_);
  std::string id = random_id();
  auto folder = std::make_shared<OpenFolder>();
  folder->fd = fd;
  targets_[id] = {owner, std::move(folder)};
  return {id, {}};
}

Opened FolderSession::open_writer(const std::string& owner, const std::string& handle, const std::string& name) {
  // The name is checked before any lookup, so a bad name is refused even for an unknown handle.
  if (!is_plain_file_name(name)) return {{}, "Name is not allowed."};
  std::lock_guard lock(mutex_);
  auto target = targets_.find(handle);
  if (target == targets_.end() || target->second.owner != owner) return {{}, "unknown folder"};
  if (writers_.size() >= MAX_OPEN_WRITERS) return {{}, too_many_writers_text()};
  auto writer = std::make_shared<Writer>();
  writer->folder = target->second.folder;
  // On failure the writer is dropped unregistered, which releases its share of the folder.
  if (auto err = FolderWriter::open(writer->folder->fd, name, writer->file)) return {{}, *err};
  std::string id = random_id();
  writers_[id] = {owner, std::move(writer)};
  return {id, {}};
}

std::shared_ptr<FolderSession::Writer> FolderSession::take_writer(const std::string& owner, const std::string& writer,
                                                                  bool remove) {
  std::lock_guard lock(mutex_);
  auto it = writers_.find(writer);
  if (it == writers_.end() || it->second.owner != owner) return nullptr;
  auto w = it->second.writer;
  if (remove) writers_.erase(it);
  return w;
}

std::optional<std::string> FolderSession::append(const std::string& owner, const std::string& writer,
                                                 std::string_view bytes) {
  auto w = take_writer(owner, writer, false);
  if (!w) return "this file is closed";
  std::lock_guard busy(w->busy);
  auto err = w->file.append(bytes);
  // A failed append removes the entry, so later calls get "this file is closed".
  if (err) take_writer(owner, writer, true);
  return err;
}

std::optional<std::string> FolderSession::commit(const std::string& owner, const std::string& writer) {
  // Removed before waiting for busy, so no new append can reach it, and an append already running
  // finishes before the commit.
  auto w = take_writer(owner, writer, true);
  if (!w) return "this file is closed";
  std::lock_guard busy(w->busy);
  return w->file.commit();
}

std::optional<std::string> FolderSession::discard(const std::string& owner, const std::string& writer) {
  auto w = take_writer(owner, writer, true);
  // An unknown or already ended writer gives no error, so discarding twice returns nothing.
  if (!w) return std::nullopt;
  std::lock_guard busy(w->busy);
  return w->file.discard();
}

std::vector<std::string> FolderSession::close_page(const std::string& owner) {
  // Writers are collected under the session lock and discarded after it is released, so waiting
  // for a busy writer holds up no other page.
  std::vector<std::shared_ptr<Writer>> writers;
  {
    std::lock_guard lock(mutex_);
    for (auto it = writers_.begin(); it != writers_.end();) {
      if (it->second.owner != owner) {
        ++it;
        continue;
      }
      writers.push_back(std::move(it->second.writer));
      it = writers_.erase(it);
    }
    for (auto it = targets_.begin(); it != targets_.end();) {
      if (it->second.owner != owner) {
        ++it;
        continue;
      }
      it = targets_.erase(it);  // the folder closes once no write into it is under way
    }
  }
  std::vector<std::string> left;
  // A write under way finishes its piece first; the file goes right after it.
  for (auto& w : writers) {
    std::lock_guard busy(w->busy);
    if (auto err = w->file.discard()) left.push_back(*err);
  }
  return left;
}

}  // namespace zl::folders
