#include "folders/folder_session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "folders/file_name.hpp"
#include "folders/random_id.hpp"

namespace zl::folders {

FolderSession::~FolderSession() {
  writers_.clear();
  for (auto& [id, fd] : targets_) ::close(fd);
}

Opened FolderSession::add_target(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {{}, system_message(errno)};
  std::lock_guard lock(mutex_);
  std::string id = random_id();
  targets_[id] = fd;
  return {id, {}};
}

Opened FolderSession::open_writer(const std::string& handle, const std::string& name) {
  if (!is_plain_file_name(name)) return {{}, "Name is not allowed."};
  std::lock_guard lock(mutex_);
  auto target = targets_.find(handle);
  if (target == targets_.end()) return {{}, "unknown folder"};
  auto writer = std::make_shared<Writer>();
  if (auto err = FolderWriter::open(target->second, name, writer->file)) return {{}, *err};
  std::string id = random_id();
  writers_[id] = std::move(writer);
  return {id, {}};
}

std::shared_ptr<FolderSession::Writer> FolderSession::take_writer(const std::string& writer, bool remove) {
  std::lock_guard lock(mutex_);
  auto it = writers_.find(writer);
  if (it == writers_.end()) return nullptr;
  auto w = it->second;
  if (remove) writers_.erase(it);
  return w;
}

bool FolderSession::has_writer(const std::string& writer) { return take_writer(writer, false) != nullptr; }

std::optional<std::string> FolderSession::append(const std::string& writer, const BodyReader& body) {
  auto w = take_writer(writer, false);
  if (!w) return "this file is closed";
  std::lock_guard busy(w->busy);
  auto err = w->file.append(body);
  if (err) take_writer(writer, true);
  return err;
}

std::optional<std::string> FolderSession::commit(const std::string& writer) {
  auto w = take_writer(writer, true);
  if (!w) return "this file is closed";
  std::lock_guard busy(w->busy);
  return w->file.commit();
}

void FolderSession::discard(const std::string& writer) {
  if (auto w = take_writer(writer, true)) {
    std::lock_guard busy(w->busy);
    w->file.discard();
  }
}

}  // namespace zl::folders
