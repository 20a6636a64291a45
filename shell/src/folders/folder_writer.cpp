#include "folders/folder_writer.hpp"

#include "folders/random_id.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace zl::folders {

namespace {

constexpr std::size_t kChunk = 1 << 20;

}  // namespace

std::string system_message(int error_number) {
  char buffer[256];
  return strerror_r(error_number, buffer, sizeof buffer);
}

std::optional<std::string> FolderWriter::open(int folder_fd, const std::string& name, FolderWriter& out) {
  out.discard();
  // Hidden and short, so it neither shows in a listing nor depends on the final name's length.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string temp = ".zl-" + random_id().substr(0, 16) + ".part";
    int fd = openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      out.folder_fd_ = folder_fd;
      out.fd_ = fd;
      out.name_ = name;
      out.temp_name_ = std::move(temp);
      return std::nullopt;
    }
    if (errno != EEXIST) return system_message(errno);
  }
  return system_message(EEXIST);
}

FolderWriter::FolderWriter(FolderWriter&& other) noexcept { *this = std::move(other); }

FolderWriter& FolderWriter::operator=(FolderWriter&& other) noexcept {
  if (this != &other) {
    discard();
    folder_fd_ = other.folder_fd_;
    fd_ = other.fd_;
    name_ = std::move(other.name_);
    temp_name_ = std::move(other.temp_name_);
    other.fd_ = -1;
  }
  return *this;
}

FolderWriter::~FolderWriter() { discard(); }

std::optional<std::string> FolderWriter::append(const BodyReader& body) {
  if (fd_ < 0) return "this file is closed";
  std::vector<char> chunk(kChunk);
  for (;;) {
    std::string error;
    long n = body(chunk.data(), chunk.size(), error);
    if (n == 0) return std::nullopt;
    if (n < 0) {
      discard();
      return error.empty() ? "the data could not be read" : error;
    }
    for (long done = 0; done < n;) {
      ssize_t w = ::write(fd_, chunk.data() + done, std::size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        const int e = errno;
        discard();
        return system_message(e);
      }
      done += w;
    }
  }
}

std::optional<std::string> FolderWriter::commit() {
  if (fd_ < 0) return "this file is closed";
  // close reports late write errors on some file systems; a file that failed there is not kept.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    const int e = errno;
    unlinkat(folder_fd_, temp_name_.c_str(), 0);
    return system_message(e);
  }
  if (renameat(folder_fd_, temp_name_.c_str(), folder_fd_, name_.c_str()) != 0) {
    const int e = errno;
    unlinkat(folder_fd_, temp_name_.c_str(), 0);
    return system_message(e);
  }
  return std::nullopt;
}

void FolderWriter::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  unlinkat(folder_fd_, temp_name_.c_str(), 0);
}

}  // namespace zl::folders
