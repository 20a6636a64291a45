#pragma once
// The folders a window's document chose, kept for the next document when its web process is
// lost (a crash in the graphics driver, too much memory), so that the page loaded again can go
// on with the same folders without asking the user. Kept for that next document alone: they
// survive the commit of the reload that follows the loss and are dropped when that document
// ends, however it ends. Paths stay in the window; a page sees at most a folder's name.
// Main thread only.
#include <map>
#include <optional>
#include <string>

#include "framework/platform.hpp"

namespace zl::folders {

enum class FolderUse { Read, Write };

class ResumeFolders {
 public:
  // The current document of window `label` chose `path` to read from or to write into.
  void chosen(const std::string& label, FolderUse use, const std::string& path);
  // The folder kept for the window's current document; nothing when none. Takes nothing.
  std::optional<std::string> kept(const std::string& label, FolderUse use) const;
  // Takes the kept folder once: it is no longer kept, and counts as chosen by the current
  // document (so a second loss keeps it again).
  std::optional<std::string> take(const std::string& label, FolderUse use);
  void page_ended(const std::string& label, fw::PageEnd how);

 private:
  struct Folders {
    std::optional<std::string> read, write;
    std::optional<std::string>& of(FolderUse use) { return use == FolderUse::Read ? read : write; }
  };
  struct Window {
    Folders chosen;  // by the current document
    Folders kept;    // from the document before, whose process was lost
    bool before_reload = false;  // the process was lost and no document has been committed since
  };
  std::map<std::string, Window> windows_;
};

}  // namespace zl::folders
