#pragma once
// Where a file or folder chooser opens. Left to itself, GTK's chooser opens at "Recent", an
// empty list on a new machine in which a typed path does nothing.
#include <string>
#include <vector>

namespace zl::gtk {

// The first of the candidates that is a folder; empty when none is.
std::string first_folder(const std::vector<std::string>& candidates);

// The remembered folder, else the user's Pictures folder (XDG), else the home folder.
std::string chooser_start_folder(const std::string& remembered);

}  // namespace zl::gtk
