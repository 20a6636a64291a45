/*
 * Lists the regular files under a folder depth first, using an explicit stack of `Folder` frames.
 * Each frame holds the folder's sorted entry names and the index of the next one to look at. A
 * symbolic link is resolved with `realpath` and kept only when its target lies under the root's
 * real path. A set of (device, inode) pairs keeps any folder from being entered twice. `statfs`
 * keeps kernel file systems out. Reaching the file limit or the deadline replaces the whole result
 * with an error text and no files. A root that is no readable directory gives an empty listing
 * without an error.
 */
#include "folders/listing.hpp"

#include <dirent.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>

namespace zl::folders {

namespace {

using FolderId = std::pair<dev_t, ino_t>;
using Clock = std::chrono::steady_clock;

// File systems that hold no user files but views of the running system; walking them through
// /proc/<pid>/root reaches the whole disk again.
constexpr unsigned long kSystemFileSystems[] = {
    PROC_SUPER_MAGIC,    SYSFS_MAGIC,        DEVPTS_SUPER_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC,
    DEBUGFS_MAGIC,       TRACEFS_MAGIC,      SECURITYFS_MAGIC,   SELINUX_MAGIC,      SMACK_MAGIC,
    PSTOREFS_MAGIC,      BPF_FS_MAGIC,       EFIVARFS_MAGIC,     BINFMTFS_MAGIC,     NSFS_MAGIC,
    0x62656570 /* configfs */, 0x65735543 /* fusectl */,
};

// 20000 as "20.000".
std::string thousands(std::size_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes before each digit that has a multiple of three digits from its position to
    // the end. For "20000" (5 digits), position 2 leaves 3 digits, which gives "20.000".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return out;
}

std::string too_many_files(std::size_t max) {
  return "Der Ordner enthält mehr als " + thousands(max) + " Dateien. Bitte einen kleineren Ordner wählen.";
}

std::string too_slow(std::chrono::milliseconds max) {
  // The count is cut to whole seconds: 30000 ms gives "30".
  return "Der Ordner ließ sich nicht in " + thousands(static_cast<std::size_t>(max.count() / 1000)) +
         " Sekunden lesen. Bitte einen kleineren Ordner wählen.";
}

std::vector<std::string> entry_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be opened contributes no entries and is skipped without an error.
  if (!dir) return names;
  while (const dirent* e = readdir(dir))
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  closedir(dir);
  // Sorting by bytes makes the listing order the same on every run.
  std::sort(names.begin(), names.end());
  return names;
}

std::string real_path(const std::string& path) {
  // `realpath` given a null buffer allocates the result, and the `unique_ptr` frees it with
  // `free`. A failure, such as a dangling link, gives an empty string.
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

bool inside(const std::string& path, const std::string& root) {
  if (root == "/") return !path.empty();
  // The slash check keeps "/data/ab" from counting as inside of "/data/a".
  return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

struct Folder {
  std::string path;
  std::string relative;
  std::vector<std::string> names;
  std::size_t next = 0;
};

}  // namespace

bool is_system_tree(const std::string& folder) {
  struct statfs fs;
  if (statfs(folder.c_str(), &fs) != 0) return false;
  const auto type = static_cast<unsigned long>(fs.f_type);
  return std::find(std::begin(kSystemFileSystems), std::end(kSystemFileSystems), type) != std::end(kSystemFileSystems);
}

Listing list_files(const std::string& root, const ListingLimits& limits) {
  Listing out;
  const auto deadline = Clock::now() + limits.max_time;
  struct stat st;
  // `stat` follows a symbolic link given as the root.
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || is_system_tree(root)) return out;
  const std::string real_root = real_path(root);
  if (real_root.empty()) return out;
  // The root's own id is seeded so that a link back to the root is not entered.
  std::set<FolderId> seen{{st.st_dev, st.st_ino}};
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();

  // Depth first without recursion, so that no tree is too deep for the thread's stack.
  std::vector<Folder> stack;
  // A root of "/" becomes an empty base, so joined paths read "/name" and not "//name".
  stack.push_back({base == "/" ? "" : base, "", entry_names(base), 0});
  while (!stack.empty()) {
    // The deadline is checked once per entry, so reading one very large folder's names is not cut
    // short.
    if (Clock::now() >= deadline) return {{}, too_slow(limits.max_time)};
    Folder& top = stack.back();
    if (top.next == top.names.size()) {
      stack.pop_back();
      continue;
    }
    // The index is advanced before any `push_back`, which may reallocate the stack and leave `top`
    // dangling.
    const std::string& name = top.names[top.next++];
    const std::string path = top.path + "/" + name;
    const std::string rel = top.relative.empty() ? name : top.relative + "/" + name;
    if (path.size() >= PATH_MAX) continue;  // nobody could open it by this path
    if (lstat(path.c_str(), &st) != 0) continue;  // vanished meanwhile
    if (S_ISLNK(st.st_mode)) {
      const std::string target = real_path(path);
      if (!inside(target, real_root)) continue;  // dangling, or out of the chosen folder
      // After a link is accepted, `stat` gives its target's type and id for the checks below.
      if (stat(path.c_str(), &st) != 0) continue;
    }
    if (S_ISREG(st.st_mode)) {
      // The check comes before the file is added, so exactly `max_files` files pass, and one more
      // refuses the whole listing.
      if (out.files.size() == limits.max_files) return {{}, too_many_files(limits.max_files)};
      out.files.push_back({path, rel});
    } else if (S_ISDIR(st.st_mode) && seen.insert({st.st_dev, st.st_ino}).second && !is_system_tree(path)) {
      auto names = entry_names(path);
      stack.push_back({path, rel, std::move(names), 0});  // `top` is not used after this
    }
  }
  return out;
}

}  // namespace zl::folders
