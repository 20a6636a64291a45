#pragma once
// The folder chosen last for each picker id, kept in a small JSON file in the program's data
// folder so that the chooser opens there at the next start too.
#include <map>
#include <string>

namespace zl::folders {

class RememberedFolders {
 public:
  explicit RememberedFolders(std::string file);
  std::string last(const std::string& id) const;  // empty when none
  void remember(const std::string& id, const std::string& folder);

 private:
  std::string file_;
  std::map<std::string, std::string> folders_;
};

}  // namespace zl::folders
