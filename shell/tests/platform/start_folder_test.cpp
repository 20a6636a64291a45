/*
 * Checks how the GTK file chooser's start folder is picked. first_folder returns the first
 * candidate that is an existing directory, and chooser_start_folder tries the remembered folder,
 * then the user's Pictures folder, then home. TempHome gives each test a fresh temporary tree and
 * deletes it afterwards.
 */
#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/gtk/start_folder.hpp"

namespace {

// g_dir_make_tmp replaces XXXXXX with a unique name and returns a newly allocated string, freed
// once it is copied. folder creates any missing parents with mode 0700, and file writes one byte
// so the path exists as a regular file.
struct TempHome {
  std::string root;
  TempHome() {
    char* dir = g_dir_make_tmp("zl-start-folder-XXXXXX", nullptr);
    root = dir;
    g_free(dir);
  }
  ~TempHome() { std::filesystem::remove_all(root); }
  std::string folder(const std::string& rel) const {
    std::string p = root + "/" + rel;
    g_mkdir_with_parents(p.c_str(), 0700);
    return p;
  }
  std::string file(const std::string& rel) const {
    std::string p = root + "/" + rel;
    std::ofstream(p) << "x";
    return p;
  }
};

TEST(StartFolder, TakesTheFirstCandidateThatIsAFolder) {
  TempHome t;
  const std::string remembered = t.folder("remembered");
  const std::string pictures = t.folder("Bilder");
  const std::string home = t.root;
  const std::string gone = t.root + "/gone";
  const std::string file = t.file("a-file");
  struct Case {
    const char* what;
    std::vector<std::string> candidates;
    std::string want;
  };
  // An empty string, a missing path and a plain file are all passed over; when no candidate
  // qualifies, the result is the empty string.
  const Case cases[] = {
      {"remembered folder", {remembered, pictures, home}, remembered},
      {"nothing remembered", {"", pictures, home}, pictures},
      {"remembered folder deleted since", {gone, pictures, home}, pictures},
      {"remembered path is a file now", {file, pictures, home}, pictures},
      {"no Pictures folder set up", {"", "", home}, home},
      {"Pictures folder set up but missing", {"", gone, home}, home},
      {"nothing at all", {"", gone, file}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(zl::gtk::first_folder(c.candidates), c.want) << c.what;
}

// The user's Pictures folder comes from the XDG user directories of the home.
TEST(StartFolder, FallsBackToTheUsersPicturesFolderThenHome) {
  TempHome t;
  const std::string pictures = t.folder("Bilder");
  t.folder("config");
  std::ofstream(t.root + "/config/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  g_setenv("HOME", t.root.c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", (t.root + "/config").c_str(), TRUE);
  // Reloading the cache makes GLib read this user-dirs.dirs after HOME and XDG_CONFIG_HOME point
  // into the tree, so $HOME/Bilder resolves to the folder made above.
  g_reload_user_special_dirs_cache();
  ASSERT_EQ(std::string(g_get_home_dir()), t.root) << "HOME must be read after it is set here";

  const std::string remembered = t.folder("Export");
  EXPECT_EQ(zl::gtk::chooser_start_folder(remembered), remembered);
  EXPECT_EQ(zl::gtk::chooser_start_folder(""), pictures);
  EXPECT_EQ(zl::gtk::chooser_start_folder(t.root + "/gone"), pictures);
  g_rmdir(pictures.c_str());
  // With the Pictures folder removed, home is the only candidate left.
  EXPECT_EQ(zl::gtk::chooser_start_folder(""), t.root);
}

}  // namespace
