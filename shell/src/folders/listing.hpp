#pragma once
#include <string>
#include <vector>

namespace zl::folders {

struct ListedFile {
  std::string path;      // absolute, as it can be opened
  std::string relative;  // below the listed folder, "/"-separated, without the folder's own name
};

// Every file under `root`, depth first, each folder's entries in name order. Names that
// begin with "." are skipped (files and folders); symbolic links are followed, but a folder
// already visited is never entered again, so link loops end; folders that cannot be read
// are left out.
std::vector<ListedFile> list_files(const std::string& root);

}  // namespace zl::folders
