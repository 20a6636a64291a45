#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "folders/listing.hpp"
#include "test_tree.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> relative_paths(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& f : zl::folders::list_files(root).files) out.push_back(f.relative);
  return out;
}

// The listing as a user without special rights sees it.
std::vector<std::string> listed_without_privileges(const fs::path& root) {
  const std::string text = zl::test::as_plain_user([&] {
    std::string lines;
    for (const auto& r : relative_paths(root.string())) lines += r + "\n";
    return lines;
  });
  std::vector<std::string> out;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(text.substr(at, nl - at));
  return out;
}

}  // namespace

TEST(Listing, EveryVisibleFileDepthFirstThroughLinksWithoutLoopsOrUnreadableFolders) {
  zl::test::TempTree t;
  t.put("b.jpg");
  t.put("a.jpg");
  t.put("sub/c.jpg");
  t.put("sub/deeper/d.jpg");
  t.put(".hidden.jpg");
  t.put(".cache/e.jpg");
  t.put("sub/.thumbs/f.jpg");
  t.put("closed/g.jpg");
  t.put("elsewhere/h.jpg");
  fs::create_directory_symlink("..", t.root / "sub/loop");         // back to the top
  fs::create_directory_symlink(t.root / "elsewhere", t.root / "via");  // a second way in
  fs::create_symlink(t.root / "a.jpg", t.root / "link.jpg");
  fs::create_symlink(t.root / "gone.jpg", t.root / "dangling.jpg");
  for (auto& e : fs::recursive_directory_iterator(t.root))
    if (e.is_directory() && !e.is_symlink())
      fs::permissions(e.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  fs::permissions(t.root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(t.root / "closed", fs::perms::none);

  // Each folder is entered once: "elsewhere" under its own name comes first, "via" leads to
  // a folder already walked.
  const std::vector<std::string> expected = {"a.jpg",           "b.jpg",        "elsewhere/h.jpg", "link.jpg",
                                             "sub/c.jpg",       "sub/deeper/d.jpg"};
  EXPECT_EQ(listed_without_privileges(t.root), expected);

  const auto files = zl::folders::list_files(t.root.string() + "/").files;
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files[0].path, (t.root / "a.jpg").string());
}

namespace {

// A chain of folders named "d", `levels` deep, made and removed through folder handles, since
// its full path is longer than any path the system takes. `put` (levels from the top) get a
// file "x.jpg" each.
struct DeepChain {
  fs::path top;
  int levels;
  DeepChain(const fs::path& at, int levels_, std::set<int> put) : top(at), levels(levels_) {
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 1; i <= levels && fd >= 0; ++i) {
      mkdirat(fd, "d", 0755);
      int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
      close(fd);
      fd = next;
      if (put.count(i)) close(openat(fd, "x.jpg", O_WRONLY | O_CREAT, 0644));
    }
    close(fd);
  }
  // Down to the bottom and back up through "..", two descriptors at a time: a user's limit of
  // open files is far below the chain's depth.
  ~DeepChain() {
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    int depth = 0;
    for (; depth < levels && fd >= 0; ++depth) {
      int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
      if (next < 0) break;
      close(fd);
      fd = next;
    }
    for (; depth >= 1 && fd >= 0; --depth) {
      unlinkat(fd, "x.jpg", 0);
      int up = openat(fd, "..", O_RDONLY | O_DIRECTORY);
      close(fd);
      fd = up;
      if (fd >= 0) unlinkat(fd, "d", AT_REMOVEDIR);
    }
    if (fd >= 0) close(fd);
  }
};

}  // namespace

TEST(Listing, StaysInsideTheChosenFolderWhateverItsLinksAndSpecialFilesSay) {
  zl::test::TempTree t;
  const auto root = t.root / "Fotos";
  t.put("Fotos/a.jpg");
  t.put("Fotos/inner/b.jpg");
  t.put("outside/secret.jpg");
  fs::create_directory_symlink("/proc", root / "proc");
  fs::create_directory_symlink("/", root / "disk");
  fs::create_directory_symlink(t.root / "outside", root / "next-door");
  fs::create_symlink("/etc/hostname", root / "hostname.jpg");
  fs::create_symlink(t.root / "outside/secret.jpg", root / "secret.jpg");
  fs::create_symlink(root / "inner/b.jpg", root / "also-b.jpg");   // inside: followed
  fs::create_directory_symlink("inner", root / "again");             // inside, walked once only
  ASSERT_EQ(mkfifo((root / "pipe.jpg").c_str(), 0644), 0);
  fs::create_symlink(root / "pipe.jpg", root / "to-pipe.jpg");
  DeepChain deep(root, 2100, {3, 2100});  // deeper than any path can name

  const auto listing = zl::folders::list_files(root.string());
  EXPECT_EQ(listing.error, "");
  std::vector<std::string> rel;
  for (const auto& f : listing.files) rel.push_back(f.relative);
  // "again" comes before "inner" by name, so the folder is listed under that way in.
  EXPECT_EQ(rel, (std::vector<std::string>{"a.jpg", "again/b.jpg", "also-b.jpg", "d/d/d/x.jpg"}));

  // A link to the chosen folder itself is followed into it, and the same rules hold there.
  fs::create_directory_symlink(root, t.root / "link-to-fotos");
  EXPECT_EQ(zl::folders::list_files((t.root / "link-to-fotos").string()).files.size(), 4u);
}

TEST(Listing, NeverEntersTheSystemsOwnTrees) {
  EXPECT_TRUE(zl::folders::is_system_tree("/proc"));
  EXPECT_TRUE(zl::folders::is_system_tree("/proc/self"));
  EXPECT_TRUE(zl::folders::is_system_tree("/sys"));
  zl::test::TempTree t;
  EXPECT_FALSE(zl::folders::is_system_tree(t.root.string()));
  const auto listing = zl::folders::list_files("/proc");
  EXPECT_TRUE(listing.files.empty());
  EXPECT_EQ(listing.error, "");
}

TEST(Listing, AFolderBeyondTheLimitsIsRefusedAsAWholeWithAMessage) {
  zl::test::TempTree t;
  for (int i = 0; i < 1001; ++i) t.put("viele/" + std::to_string(i) + ".jpg");
  const struct {
    const char* what;
    zl::folders::ListingLimits limits;
    std::size_t files;
    std::string error;
  } cases[] = {
      {"exactly as many files as allowed", {1001, std::chrono::seconds(30)}, 1001, ""},
      {"one file too many", {1000, std::chrono::seconds(30)}, 0,
       "Der Ordner enthält mehr als 1.000 Dateien. Bitte einen kleineren Ordner wählen."},
      {"out of time", {20000, std::chrono::milliseconds(0)}, 0,
       "Der Ordner ließ sich nicht in 0 Sekunden lesen. Bitte einen kleineren Ordner wählen."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto listing = zl::folders::list_files(t.root.string(), c.limits);
    EXPECT_EQ(listing.files.size(), c.files);
    EXPECT_EQ(listing.error, c.error);
  }
  // The limits the program uses, as the user reads them.
  const zl::folders::ListingLimits limits;
  EXPECT_EQ(zl::folders::list_files(t.root.string(), {1000, limits.max_time}).error,
            "Der Ordner enthält mehr als 1.000 Dateien. Bitte einen kleineren Ordner wählen.");
}
