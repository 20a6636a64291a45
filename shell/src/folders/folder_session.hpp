#pragma once
// The folders pages were handed in this run, and the files being written into them. Pages
// know them only by random ids; a path never comes from a page. Every folder and file belongs
// to the page (one document of one window) that opened it, and is reached only from there;
// when that page ends, its files are abandoned and its folders closed. Thread-safe: writes
// run on worker threads.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "folders/folder_writer.hpp"

namespace zl::folders {

// Files being written at once, over all pages: far below the process's open-file limit, so a
// page that opens writers and never ends them cannot take the descriptors that the rest of the
// program (its connections, the web view's own files) needs.
inline constexpr std::size_t MAX_OPEN_WRITERS = 256;
std::string too_many_writers_text();

struct Opened {
  std::string id;     // empty on failure
  std::string error;  // the reason when `id` is empty
};

class FolderSession {
 public:
  FolderSession() = default;
  ~FolderSession() = default;
  FolderSession(const FolderSession&) = delete;
  FolderSession& operator=(const FolderSession&) = delete;

  // A folder the user chose to write into, for page `owner`; its handle id.
  Opened add_target(const std::string& owner, const std::string& path);
  // Starts a new file `name` in the folder of `handle`; refused with too_many_writers_text()
  // while MAX_OPEN_WRITERS files are open.
  Opened open_writer(const std::string& owner, const std::string& handle, const std::string& name);
  // Appends bytes; a failure ends the writer (its temporary file is gone).
  std::optional<std::string> append(const std::string& owner, const std::string& writer, std::string_view bytes);
  std::optional<std::string> commit(const std::string& owner, const std::string& writer);
  // Abandons the file; an error text only when its temporary file could not be removed.
  std::optional<std::string> discard(const std::string& owner, const std::string& writer);
  // The page has ended: abandons its files and closes its folders. The texts of temporary
  // files that could not be removed.
  std::vector<std::string> close_page(const std::string& owner);

 private:
  // A chosen folder, open until its page has ended and no write into it is under way.
  struct OpenFolder {
    int fd = -1;
    ~OpenFolder();
  };
  struct Writer {
    std::shared_ptr<OpenFolder> folder;  // outlives `file`, which writes into it
    std::mutex busy;                     // one write at a time, so two writes never interleave in one file
    FolderWriter file;
  };
  struct Target {
    std::string owner;
    std::shared_ptr<OpenFolder> folder;
  };
  struct OwnedWriter {
    std::string owner;
    std::shared_ptr<Writer> writer;
  };
  std::shared_ptr<Writer> take_writer(const std::string& owner, const std::string& writer, bool remove);

  std::mutex mutex_;
  std::map<std::string, Target> targets_;  // by handle id
  std::map<std::string, OwnedWriter> writers_;
};

}  // namespace zl::folders
