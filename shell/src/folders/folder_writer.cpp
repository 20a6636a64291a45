/*
 * Writes one file into an open folder through a hidden temporary file beside the final name.
 * `open` creates the temporary file exclusively and fills the writer, `append` pushes bytes into
 * it, and `commit` closes it and renames it over the final name. `discard` and the destructor
 * close it and unlink it instead. A failure in `append` or `commit` removes the temporary file and
 * leaves `fd_` at -1, so later calls report the file as closed. Every failure becomes a
 * user-facing text from `system_message`.
 */
#include "folders/folder_writer.hpp"

#include "folders/file_name.hpp"
#include "folders/random_id.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zl::folders {

std::string system_message(int error_number) {
  // In the interface's language, saying what is wrong: the system's own texts are English.
  switch (error_number) {
    case ENOSPC:
    // A quota that is used up gives the same text as a full disk, so callers can test for the one
    // `DISK_FULL_TEXT`.
    case EDQUOT: return DISK_FULL_TEXT;
    case ENAMETOOLONG: return NAME_TOO_LONG_TEXT;
    case EACCES:
    case EPERM: return "Keine Schreibrechte in diesem Ordner";
    case EROFS: return "Der Datenträger ist schreibgeschützt";
    case ENOENT:
    case ENOTDIR: return "Der Ordner ist nicht mehr vorhanden";
    case EFBIG: return "Die Datei ist zu groß für das Dateisystem";
    case EIO: return "Schreibfehler des Datenträgers";
    // Any number not listed keeps its value in the text, so an unexpected failure can still be
    // told apart.
    default: return "Die Datei lässt sich nicht schreiben (Systemfehler " + std::to_string(error_number) + ")";
  }
}

std::optional<std::string> FolderWriter::open(int folder_fd, const std::string& name, FolderWriter& out) {
  // A writer that still holds a temporary file drops it here, before its fields are overwritten.
  out.discard();
  // Refused now rather than at the rename, after the whole file was written.
  const long longest = fpathconf(folder_fd, _PC_NAME_MAX);
  // `fpathconf` gives -1 when the folder has no limit or the query fails, and the check is then
  // skipped. With a limit of 255, a 256-byte name is refused here.
  if (longest > 0 && name.size() > static_cast<std::size_t>(longest)) return system_message(ENAMETOOLONG);
  // Hidden and short, so it neither shows in a listing nor depends on the final name's length.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string temp = temp_file_name(random_id().substr(0, 16));
    // With `O_EXCL`, an existing name fails with EEXIST instead of being reused, and `O_NOFOLLOW`
    // refuses a symbolic link there. The mode is reduced by the umask.
    int fd = openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      out.folder_fd_ = folder_fd;
      out.fd_ = fd;
      out.name_ = name;
      out.temp_name_ = std::move(temp);
      return std::nullopt;
    }
    // Only a name collision is retried; after 8 collisions, EEXIST is reported.
    if (errno != EEXIST) return system_message(errno);
  }
  return system_message(EEXIST);
}

// The member initializers leave `fd_` at -1, so the `discard` inside the assignment does nothing
// here.
FolderWriter::FolderWriter(FolderWriter&& other) noexcept { *this = std::move(other); }

FolderWriter& FolderWriter::operator=(FolderWriter&& other) noexcept {
  if (this != &other) {
    discard();
    folder_fd_ = other.folder_fd_;
    fd_ = other.fd_;
    name_ = std::move(other.name_);
    temp_name_ = std::move(other.temp_name_);
    // Resetting only `fd_` is enough, because every method keys on `fd_ < 0`, so the moved-from
    // writer's destructor unlinks nothing.
    other.fd_ = -1;
  }
  return *this;
}

FolderWriter::~FolderWriter() { discard(); }

std::string FolderWriter::fail(int error_number) {
  std::string text = system_message(error_number);
  if (auto stays = discard()) text += "; " + *stays;
  return text;
}

std::optional<std::string> FolderWriter::append(std::string_view bytes) {
  if (fd_ < 0) return "this file is closed";
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t w = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return fail(errno);
    // A short write advances `done`, and the loop writes the rest.
    done += std::size_t(w);
  }
  return std::nullopt;
}

std::optional<std::string> FolderWriter::commit() {
  if (fd_ < 0) return "this file is closed";
  // close reports late write errors on some file systems; a file that failed there is not kept.
  int e = ::close(fd_) == 0 ? 0 : errno;
  fd_ = -1;
  if (e == 0 && renameat(folder_fd_, temp_name_.c_str(), folder_fd_, name_.c_str()) == 0) return std::nullopt;
  // An error from `close` wins; otherwise the error is the rename's.
  if (e == 0) e = errno;
  std::string text = system_message(e);
  if (auto stays = remove_temp()) text += "; " + *stays;
  return text;
}

std::optional<std::string> FolderWriter::discard() {
  // A committed or already discarded writer returns here, so the destructor never unlinks a file
  // after its rename.
  if (fd_ < 0) return std::nullopt;
  ::close(fd_);
  fd_ = -1;
  return remove_temp();
}

std::optional<std::string> FolderWriter::remove_temp() {
  // A temporary file that is already gone counts as removed.
  if (unlinkat(folder_fd_, temp_name_.c_str(), 0) == 0 || errno == ENOENT) return std::nullopt;
  return "Die temporäre Datei " + temp_name_ + " konnte nicht entfernt werden: " + system_message(errno);
}

}  // namespace zl::folders
