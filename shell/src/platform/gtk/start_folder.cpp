/*
 * Picks a chooser's start folder: the first existing directory among the remembered folder,
 * Pictures and home.
 */
#include "platform/gtk/start_folder.hpp"

#include <glib.h>

namespace zl::gtk {

std::string first_folder(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates)
    if (!c.empty() && g_file_test(c.c_str(), G_FILE_TEST_IS_DIR)) return c;
  return {};
}

std::string chooser_start_folder(const std::string& remembered) {
  // Pictures may be unset; the empty string that replaces it is skipped.
  const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  return first_folder({remembered, pictures ? pictures : "", g_get_home_dir()});
}

}  // namespace zl::gtk
