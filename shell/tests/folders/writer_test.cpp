/*
 * Exercises FolderSession's write path against real temporary folders: a folder is added for a
 * page, a writer is opened for a name in it, bytes are appended in pieces, and commit or discard
 * ends the writer. The tests check that bytes go to a hidden temporary file until commit gives it
 * the final name. They also check that failures (a size limit, a removed or read-only folder, too
 * many writers) leave an existing file alone and come back as message texts, and that folders and
 * writers answer only to the page that opened them. The byte pattern depends on position, so a
 * lost, repeated or misplaced piece changes the file.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include "folders/folder_session.hpp"
#include "test_tree.hpp"

namespace fs = std::filesystem;
using zl::folders::FolderSession;

namespace {

// Page id passed to every session call; the page-isolation tests use a second id, "main#2", beside
// it.
constexpr const char* kPage = "main#1";

// `size` bytes of a repeating pattern, starting at byte `from` of it.
std::string pattern(std::size_t from, std::size_t size) {
  // Each byte depends only on its absolute offset, so consecutive calls pattern(at, n) join into
  // exactly pattern(0, total); for example from = 2 gives a first byte of 2 * 7 % 251 = 14, and
  // the modulus keeps every value below 251.
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((from + i) * 7 % 251);
  return out;
}

// True only when the file holds the whole pattern from offset 0, so any missing, doubled or
// reordered piece makes it false.
bool has_pattern(const fs::path& p, std::size_t total) { return zl::test::read_text(p) == pattern(0, total); }

// Sorted, so results compare to fixed lists; a temporary name starts with "." and so sorts before
// names beginning with a letter, which the tests rely on when they look at index 0.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Matches the shape of a writer's hidden work file: a ".zl-" prefix and a ".part" suffix.
bool is_temporary(const std::string& name) { return name.starts_with(".zl-") && name.ends_with(".part"); }

}  // namespace

TEST(FolderWriter, StreamsALargeFileInPiecesIntoATemporaryFileThatTakesTheNameOnCommit) {
  zl::test::TempTree t;
  t.put("out.mp4", "the previous export");
  FolderSession session;
  auto target = session.add_target(kPage, t.root.string());
  ASSERT_FALSE(target.id.empty()) << target.error;
  auto writer = session.open_writer(kPage, target.id, "out.mp4");
  ASSERT_FALSE(writer.id.empty()) << writer.error;

  // 96 MiB plus an odd tail, sent in 4 MiB pieces: 24 full pieces, then one short piece of 12345
  // bytes.
  const std::size_t total = (96u << 20) + 12345, piece = 4u << 20;
  // at is always a multiple of the piece size, so it equals 48 MiB exactly once, before the
  // thirteenth piece, and the halfway check runs once.
  for (std::size_t at = 0; at < total; at += piece) {
    if (at == 48u << 20) {  // half way: the old file is untouched, the new bytes sit in one hidden file
      EXPECT_EQ(zl::test::read_text(t.root / "out.mp4"), "the previous export");
      auto names = names_in(t.root);
      // Two entries: the old out.mp4 and one temporary file, which sorts first.
      ASSERT_EQ(names.size(), 2u);
      EXPECT_TRUE(is_temporary(names[0])) << names[0];
    }
    // std::min shortens only the last piece to the 12345 remaining bytes; nullopt means the piece
    // was accepted.
    ASSERT_EQ(session.append(kPage, writer.id, pattern(at, std::min(piece, total - at))), std::nullopt);
  }
  ASSERT_EQ(session.commit(kPage, writer.id), std::nullopt);
  EXPECT_TRUE(has_pattern(t.root / "out.mp4", total));
  // After commit no temporary file is left beside the final name.
  EXPECT_EQ(names_in(t.root), std::vector<std::string>{"out.mp4"});
  // A committed writer is gone, so a second commit reports it closed instead of renaming again.
  EXPECT_EQ(session.commit(kPage, writer.id), "this file is closed");
}

TEST(FolderWriter, AFullDiskMidStreamRemovesThePartialFileAndLeavesTheNameAlone) {
  zl::test::TempTree t;
  t.put("out.jpg", "the previous export");
  FolderSession session;
  auto writer = session.open_writer(kPage, session.add_target(kPage, t.root.string()).id, "out.jpg");
  ASSERT_FALSE(writer.id.empty()) << writer.error;

  // A file size limit makes the system refuse the write the way a full disk does.
  struct rlimit old {};
  // The old limit is kept so it can be put back right after the appends.
  getrlimit(RLIMIT_FSIZE, &old);
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
  // process.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old;
  // Only the soft limit is lowered, to 2 MiB, so it can be raised back without privileges.
  limit.rlim_cur = 2u << 20;
  setrlimit(RLIMIT_FSIZE, &limit);
  std::optional<std::string> err;
  // Appends 1 MiB pieces until the first error, at most eight; the first two pieces fill the 2 MiB
  // limit and a later one is refused.
  for (std::size_t at = 0; at < (8u << 20) && !err; at += 1u << 20) err = session.append(kPage, writer.id, pattern(at, 1u << 20));
  // Limit and handler are restored before any expectation runs.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  // The session turns the size failure into its own message text, not a generic one.
  EXPECT_EQ(err, "Die Datei ist zu groß für das Dateisystem");
  // The partial temporary file is already gone after the failed append, and the old file keeps its
  // old content.
  EXPECT_EQ(names_in(t.root), std::vector<std::string>{"out.jpg"});
  EXPECT_EQ(zl::test::read_text(t.root / "out.jpg"), "the previous export");
  // A failed append also closes the writer, so commit cannot rename a partial file.
  EXPECT_EQ(session.commit(kPage, writer.id), "this file is closed");
}

TEST(FolderWriter, AFolderRemovedDuringTheWriteFailsOnCommitAndCreatesNothing) {
  zl::test::TempTree t;
  auto folder = t.root / "Ausgabe";
  fs::create_directory(folder);
  FolderSession session;
  auto writer = session.open_writer(kPage, session.add_target(kPage, folder.string()).id, "out.jpg");
  ASSERT_FALSE(writer.id.empty());
  ASSERT_EQ(session.append(kPage, writer.id, pattern(0, 1u << 20)), std::nullopt);
  // Removing the folder takes the writer's temporary file with it, so commit has nothing to
  // rename.
  fs::remove_all(folder);
  EXPECT_EQ(session.commit(kPage, writer.id), "Der Ordner ist nicht mehr vorhanden");
  // Commit created nothing in the parent folder either.
  EXPECT_TRUE(names_in(t.root).empty());
}

// Each writer has its own temporary file, so interleaved appends for one name stay apart; each
// commit replaces the name whole, and the later commit wins.
TEST(FolderWriter, TwoWritesOfOneNameNeverMixTheirBytes) {
  zl::test::TempTree t;
  FolderSession session;
  auto target = session.add_target(kPage, t.root.string()).id;
  auto first = session.open_writer(kPage, target, "same.jpg").id;
  auto second = session.open_writer(kPage, target, "same.jpg").id;
  const std::string a(3u << 20, 'a'), b(2u << 20, 'b');
  // Interleaved: half of the first, all of the second, the rest of the first.
  ASSERT_EQ(session.append(kPage, first, a.substr(0, a.size() / 2)), std::nullopt);
  ASSERT_EQ(session.append(kPage, second, b), std::nullopt);
  ASSERT_EQ(session.append(kPage, first, a.substr(a.size() / 2)), std::nullopt);
  ASSERT_EQ(session.commit(kPage, second), std::nullopt);
  EXPECT_EQ(zl::test::read_text(t.root / "same.jpg"), b);
  ASSERT_EQ(session.commit(kPage, first), std::nullopt);
  EXPECT_EQ(zl::test::read_text(t.root / "same.jpg"), a);
  EXPECT_EQ(names_in(t.root), std::vector<std::string>{"same.jpg"});
}

TEST(FolderSession, NamesHandlesAndFilesReachNothingOutsideTheirFolderAndPage) {
  zl::test::TempTree t;
  fs::create_directory(t.root / "inner");
  FolderSession session;
  auto target = session.add_target(kPage, (t.root / "inner").string()).id;
  // Path steps, empty or parent names, a separator, a line break and the writer's own
  // temporary-name pattern all get the same refusal.
  for (const char* name : {"../out.jpg", "", "..", "a/b", "zwei\nZeilen.jpg", ".zl-0123456789abcdef.part"})
    EXPECT_EQ(session.open_writer(kPage, target, name).error, "Name is not allowed.") << name;
  // Longer than the file system takes: refused before a byte is written.
  EXPECT_EQ(session.open_writer(kPage, target, std::string(252, 'x') + ".jpg").error, zl::folders::NAME_TOO_LONG_TEXT);
  // A well-formed handle that was never issued is refused just like one from another page.
  EXPECT_EQ(session.open_writer(kPage, "0123456789abcdef0123456789abcdef", "out.jpg").error, "unknown folder");

  // Another page (another document, or the next one of the same window) reaches neither the
  // folder nor the file of this one.
  const char* other = "main#2";
  EXPECT_EQ(session.open_writer(other, target, "out.jpg").error, "unknown folder");
  auto writer = session.open_writer(kPage, target, "out.jpg").id;
  ASSERT_FALSE(writer.empty());
  // Used from the wrong page, a writer looks closed rather than unknown.
  EXPECT_EQ(session.append(other, writer, "fremd"), "this file is closed");
  EXPECT_EQ(session.commit(other, writer), "this file is closed");
  // Discard from another page returns no error, yet this page's writer goes on, as the next append
  // shows.
  EXPECT_EQ(session.discard(other, writer), std::nullopt);
  ASSERT_EQ(session.append(kPage, writer, "eigen"), std::nullopt);
  ASSERT_EQ(session.commit(kPage, writer), std::nullopt);
  EXPECT_EQ(zl::test::read_text(t.root / "inner/out.jpg"), "eigen");
  // Only "inner" sits in the root, so nothing was written outside the added folder.
  EXPECT_EQ(names_in(t.root), std::vector<std::string>{"inner"});
}

TEST(FolderSession, WhenAPageEndsItsUnfinishedFilesGoAndItsFoldersClose) {
  zl::test::TempTree t;
  FolderSession session;
  const char* other = "main#2";
  auto target = session.add_target(kPage, t.root.string()).id;
  auto done = session.open_writer(kPage, target, "fertig.jpg").id;
  auto open1 = session.open_writer(kPage, target, "halb1.jpg").id;
  auto open2 = session.open_writer(kPage, target, "halb2.jpg").id;
  auto theirs = session.open_writer(other, session.add_target(other, t.root.string()).id, "andere.jpg").id;
  // One byte each gives every writer a temporary file; the other page's writer is called with its
  // own page id.
  for (const auto& w : {done, open1, open2, theirs}) ASSERT_EQ(session.append(w == theirs ? other : kPage, w, "x"), std::nullopt);
  ASSERT_EQ(session.commit(kPage, done), std::nullopt);
  EXPECT_EQ(names_in(t.root).size(), 4u);  // one file and three temporary ones

  // close_page returns the texts of temporary files it could not remove; empty means all of this
  // page's unfinished files went.
  EXPECT_TRUE(session.close_page(kPage).empty());
  auto names = names_in(t.root);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "fertig.jpg");
  EXPECT_TRUE(is_temporary(names[0]));  // the other page's file, still being written
  // The page's writers and its folder handle are both closed now.
  EXPECT_EQ(session.append(kPage, open1, "x"), "this file is closed");
  EXPECT_EQ(session.open_writer(kPage, target, "neu.jpg").error, "unknown folder");
  // The other page's writer was untouched and still commits normally.
  ASSERT_EQ(session.commit(other, theirs), std::nullopt);
  EXPECT_EQ(names_in(t.root), (std::vector<std::string>{"andere.jpg", "fertig.jpg"}));
}

TEST(FolderSession, ATemporaryFileThatCannotBeRemovedIsNamedInTheError) {
  zl::test::TempTree t;
  const auto folder = t.root / "Ausgabe";
  fs::create_directory(folder);
  // All permission bits on the root, so the unprivileged user can reach the folder inside it.
  fs::permissions(t.root, fs::perms::all);
  if (geteuid() == 0) {
    // As root, the work runs as uid and gid 65534 (see as_plain_user), so the folder is handed to
    // that user first to let it write there.
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  }
  // The folder is made read-only while files are being written into it.
  const std::string result = zl::test::as_plain_user([&] {
    FolderSession session;
    auto target = session.add_target(kPage, folder.string()).id;
    auto aborted = session.open_writer(kPage, target, "a.jpg").id;
    auto left = session.open_writer(kPage, target, "b.jpg").id;
    if (aborted.empty() || left.empty()) return std::string("no writer");
    // Read and execute only: the folder can be listed but its entries can no longer be removed, so
    // removing either temporary file fails.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    // discard gives an error text, or nullopt, written as "removed"; either way it adds one line.
    std::string out = session.discard(kPage, aborted).value_or("removed") + "\n";
    // Together with the discard, close_page must give exactly two lines, each one a removal error.
    for (const auto& e : session.close_page(kPage)) out += e + "\n";
    // Write rights are given back so the tree can be deleted afterwards.
    fs::permissions(folder, fs::perms::owner_all);
    return out;
  });
  const std::string denied = "Keine Schreibrechte in diesem Ordner";
  std::vector<std::string> lines;
  // Splits at each newline; since every line ends with one, no empty trailing piece is added.
  for (std::size_t at = 0, nl; (nl = result.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(result.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 2u) << result;
  auto temps = names_in(folder);
  // Both temporary files are still present, since neither could be removed.
  ASSERT_EQ(temps.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_TRUE(line.starts_with("Die temporäre Datei .zl-") && line.ends_with(".part konnte nicht entfernt werden: " + denied)) << line;
    // Each error names one of the two actual temporary files.
    EXPECT_TRUE(line.find(temps[0]) != std::string::npos || line.find(temps[1]) != std::string::npos) << line;
  }
}

TEST(FolderWriter, FailuresAreToldInTheInterfacesLanguage) {
  const struct {
    int error;
    std::string text;
  } cases[] = {
      {ENOSPC, "Kein Platz mehr auf dem Datenträger"},
      {EDQUOT, "Kein Platz mehr auf dem Datenträger"},
      {ENAMETOOLONG, "Dateiname zu lang für das Dateisystem (höchstens 255 Byte)"},
      {EACCES, "Keine Schreibrechte in diesem Ordner"},
      {EROFS, "Der Datenträger ist schreibgeschützt"},
      {ENOENT, "Der Ordner ist nicht mehr vorhanden"},
      {EIO, "Schreibfehler des Datenträgers"},
      {EXDEV, "Die Datei lässt sich nicht schreiben (Systemfehler " + std::to_string(EXDEV) + ")"},
  };
  // Both no-space codes share one text, and a code without its own text, such as EXDEV, falls back
  // to a generic text holding the number.
  for (const auto& c : cases) EXPECT_EQ(zl::folders::system_message(c.error), c.text) << c.error;
}

// Writers left open stop at a cap far below the open-file limit, with a named error, and the
// rest of the process can still open files; a finished writer makes room for a new one.
TEST(FolderSession, WritersLeftOpenStopAtACapAndLeaveDescriptorsForTheRest) {
  zl::test::TempTree t;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Room for the cap and a little more, counted from the descriptors open now.
  std::size_t in_use = 0;
  // Counts the descriptors open now through /proc/self/fd, the iterator's own one included.
  for (auto& e : fs::directory_iterator("/proc/self/fd")) (void)e, ++in_use;
  rlimit tight = saved;
  // The soft limit leaves 64 descriptors beyond the writer cap, never above the hard maximum, so
  // only the cap can give the expected refusal.
  tight.rlim_cur = std::min<rlim_t>(saved.rlim_max, in_use + zl::folders::MAX_OPEN_WRITERS + 64);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<std::string> opened;
  std::string refusal;
  bool others_can_open = false;
  {
    FolderSession session;
    auto target = session.add_target(kPage, t.root.string()).id;
    // Tries up to 100 past the cap and stops at the first refusal.
    for (std::size_t i = 0; i < zl::folders::MAX_OPEN_WRITERS + 100 && refusal.empty(); ++i) {
      auto w = session.open_writer(kPage, target, "datei" + std::to_string(i) + ".jpg");
      if (w.id.empty()) refusal = w.error;
      else opened.push_back(w.id);
    }
    // A plain open after the refusal shows descriptors are still left for the rest of the process.
    int fd = ::open((t.root / "anderes").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    others_can_open = fd >= 0;
    if (fd >= 0) ::close(fd);
    // One file finished: a new one may start.
    ASSERT_EQ(session.commit(kPage, opened.front()), std::nullopt);
    EXPECT_FALSE(session.open_writer(kPage, target, "danach.jpg").id.empty());
    EXPECT_EQ(session.open_writer(kPage, target, "zuviel.jpg").error, zl::folders::too_many_writers_text());
    // Ends the page so its unfinished temporary files are removed before the descriptor limit is
    // restored.
    session.close_page(kPage);
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  // The refusal came at exactly MAX_OPEN_WRITERS open writers.
  EXPECT_EQ(opened.size(), zl::folders::MAX_OPEN_WRITERS);
  EXPECT_EQ(refusal, "Zu viele Dateien gleichzeitig zum Schreiben offen (höchstens 256)");
  EXPECT_TRUE(others_can_open);
  // Only the finished file is left; no refused file made a temporary one.
  EXPECT_EQ(names_in(t.root), (std::vector<std::string>{"anderes", "datei0.jpg"}));
}
