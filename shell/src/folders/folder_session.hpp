#pragma once
// The folders a page was handed in this run, and the files being written into them. Pages
// know them only by random ids; a path never comes from a page. Thread-safe: writes arrive
// on worker threads.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "folders/folder_writer.hpp"

namespace zl::folders {

struct Opened {
  std::string id;     // empty on failure
  std::string error;  // the reason when `id` is empty
};

class FolderSession {
 public:
  FolderSession() = default;
  ~FolderSession();
  FolderSession(const FolderSession&) = delete;
  FolderSession& operator=(const FolderSession&) = delete;

  // A folder the user chose to write into; its handle id.
  Opened add_target(const std::string& path);
  // Starts a new file `name` in the folder of `handle`.
  Opened open_writer(const std::string& handle, const std::string& name);
  bool has_writer(const std::string& writer);
  // Appends a body; a failure ends the writer (its temporary file is gone).
  std::optional<std::string> append(const std::string& writer, const BodyReader& body);
  std::optional<std::string> commit(const std::string& writer);
  void discard(const std::string& writer);

 private:
  struct Writer {
    std::mutex busy;  // one body at a time, so two bodies never interleave in one file
    FolderWriter file;
  };
  std::shared_ptr<Writer> take_writer(const std::string& writer, bool remove);

  std::mutex mutex_;
  std::map<std::string, int> targets_;  // handle id -> open folder
  std::map<std::string, std::shared_ptr<Writer>> writers_;
};

}  // namespace zl::folders
