#pragma once
// The window's folder picker for the application's own pages: a page asks for a folder, the
// platform's native folder chooser answers, and the files of a folder to load reach the page
// as disk-backed files through its file-chooser request; a folder to write into is reached
// only through an opaque handle, and each file written into it streams to disk through the
// page's native call entry. Everything a page opened ends with that page.
#include <memory>

#include "framework/plugin.hpp"

namespace zl::folders {

std::unique_ptr<fw::Plugin> make_folders_plugin();

}  // namespace zl::folders
