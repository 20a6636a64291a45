#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace zl::folders {

struct ListedFile {
  std::string path;      // absolute, as it can be opened
  std::string relative;  // below the listed folder, "/"-separated, without the folder's own name
};

// How much one listing may take before it is given up. A folder holding more than the Lab can
// load, or a walk that does not end in reasonable time, is refused as a whole.
struct ListingLimits {
  std::size_t max_files = 20000;
  std::chrono::milliseconds max_time{30000};
};

struct Listing {
  std::vector<ListedFile> files;
  std::string error;  // a message for the user when a limit was reached; `files` is then empty
};

// Every regular file under `root`, depth first, each folder's entries in name order. Names
// that begin with "." are skipped (files and folders). The walk stays inside the folder: a
// symbolic link is followed only when its target lies inside it too, a folder already visited
// is never entered again (so link loops end), and the system's own trees (/proc, /sys and the
// like) are never entered. Folders that cannot be read, and paths too long to open, are left out.
Listing list_files(const std::string& root, const ListingLimits& limits = {});

// True for folders of the kernel's own file systems (process, device and control trees).
bool is_system_tree(const std::string& folder);

}  // namespace zl::folders
