#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "folders/listing.hpp"
#include "test_tree.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> relative_paths(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& f : zl::folders::list_files(root)) out.push_back(f.relative);
  return out;
}

// The listing as a user without special rights sees it. Permission bits do not stop root,
// so as root the listing runs in a child process that has given up root first.
std::vector<std::string> listed_without_privileges(const fs::path& root) {
  if (geteuid() != 0) return relative_paths(root.string());
  int fds[2];
  if (pipe(fds) != 0) return {"pipe failed"};
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    std::string text;
    for (const auto& r : relative_paths(root.string())) text += r + "\n";
    if (write(fds[1], text.data(), text.size()) < 0) _exit(3);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child failed"};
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

  const auto files = zl::folders::list_files(t.root.string() + "/");
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files[0].path, (t.root / "a.jpg").string());
}
