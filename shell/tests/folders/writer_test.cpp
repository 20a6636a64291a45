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
using zl::folders::BodyReader;
using zl::folders::FolderSession;

namespace {

// A body of `total` bytes in a repeating pattern, produced as it is read; `on_read` runs
// before each piece (the test looks at the folder mid-stream there).
BodyReader pattern_body(std::size_t total, std::function<void(std::size_t sent)> on_read = nullptr) {
  auto sent = std::make_shared<std::size_t>(0);
  return [=](void* buffer, std::size_t size, std::string&) -> long {
    if (on_read) on_read(*sent);
    std::size_t n = std::min(size, total - *sent);
    auto* out = static_cast<unsigned char*>(buffer);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>((*sent + i) * 7 % 251);
    *sent += n;
    return static_cast<long>(n);
  };
}

bool has_pattern(const fs::path& p, std::size_t total) {
  std::string text = zl::test::read_text(p);
  if (text.size() != total) return false;
  for (std::size_t i = 0; i < total; ++i)
    if (static_cast<unsigned char>(text[i]) != static_cast<unsigned char>(i * 7 % 251)) return false;
  return true;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(FolderWriter, StreamsALargeBodyIntoATemporaryFileThatTakesTheNameOnCommit) {
  zl::test::TempTree t;
  t.put("out.mp4", "the previous export");
  FolderSession session;
  auto target = session.add_target(t.root.string());
  ASSERT_FALSE(target.id.empty()) << target.error;
  auto writer = session.open_writer(target.id, "out.mp4");
  ASSERT_FALSE(writer.id.empty()) << writer.error;

  const std::size_t total = (96u << 20) + 12345;
  bool looked = false;
  auto body = pattern_body(total, [&](std::size_t sent) {
    if (sent < (48u << 20) || looked) return;
    looked = true;  // half way: the old file is untouched, the new bytes sit in one hidden file
    EXPECT_EQ(zl::test::read_text(t.root / "out.mp4"), "the previous export");
    auto names = names_in(t.root);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].starts_with(".zl-") && names[0].ends_with(".part")) << names[0];
  });
  ASSERT_EQ(session.append(writer.id, body), std::nullopt);
  EXPECT_TRUE(looked);
  ASSERT_EQ(session.commit(writer.id), std::nullopt);
  EXPECT_TRUE(has_pattern(t.root / "out.mp4", total));
  EXPECT_EQ(names_in(t.root), std::vector<std::string>{"out.mp4"});
  EXPECT_EQ(session.commit(writer.id), "this file is closed");
}

TEST(FolderWriter, AFailureMidStreamRemovesThePartialFileAndLeavesTheNameAlone) {
  struct Case {
    const char* what;
    std::function<BodyReader(zl::test::TempTree&)> body;
    std::string message;  // empty: any system message
  };
  // The page's connection breaks after 3 MiB.
  auto broken = [](zl::test::TempTree&) -> BodyReader {
    auto inner = pattern_body(64u << 20);
    auto sent = std::make_shared<std::size_t>(0);
    return [inner, sent](void* b, std::size_t n, std::string& error) -> long {
      if (*sent >= (3u << 20)) {
        error = "Verbindung unterbrochen";
        return -1;
      }
      long got = inner(b, n, error);
      *sent += std::size_t(got);
      return got;
    };
  };
  const Case cases[] = {
      {"the body breaks off", broken, "Verbindung unterbrochen"},
      {"the disk is full", [](zl::test::TempTree&) { return pattern_body(8u << 20); }, std::strerror(EFBIG)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zl::test::TempTree t;
    t.put("out.jpg", "the previous export");
    FolderSession session;
    auto writer = session.open_writer(session.add_target(t.root.string()).id, "out.jpg");
    ASSERT_FALSE(writer.id.empty()) << writer.error;

    // A file size limit makes the system refuse the write the way a full disk does.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    if (c.message == std::strerror(EFBIG)) {
      struct rlimit limit = old;
      limit.rlim_cur = 2u << 20;
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    auto err = session.append(writer.id, c.body(t));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(*err, c.message);
    EXPECT_EQ(names_in(t.root), std::vector<std::string>{"out.jpg"});
    EXPECT_EQ(zl::test::read_text(t.root / "out.jpg"), "the previous export");
    EXPECT_EQ(session.commit(writer.id), "this file is closed");
  }
}

TEST(FolderWriter, AFolderRemovedDuringTheWriteFailsOnCommitAndCreatesNothing) {
  zl::test::TempTree t;
  auto folder = t.root / "Ausgabe";
  fs::create_directory(folder);
  FolderSession session;
  auto writer = session.open_writer(session.add_target(folder.string()).id, "out.jpg");
  ASSERT_FALSE(writer.id.empty());
  ASSERT_EQ(session.append(writer.id, pattern_body(1u << 20)), std::nullopt);
  fs::remove_all(folder);
  EXPECT_EQ(session.commit(writer.id), std::strerror(ENOENT));
  EXPECT_TRUE(names_in(t.root).empty());
}

TEST(FolderWriter, TwoWritesOfOneNameNeverMixTheirBytes) {
  zl::test::TempTree t;
  FolderSession session;
  auto target = session.add_target(t.root.string()).id;
  auto first = session.open_writer(target, "same.jpg").id;
  auto second = session.open_writer(target, "same.jpg").id;
  const std::string a(3u << 20, 'a'), b(2u << 20, 'b');
  auto text_body = [](const std::string& text) {
    auto at = std::make_shared<std::size_t>(0);
    return BodyReader([&text, at](void* buffer, std::size_t size, std::string&) -> long {
      std::size_t n = std::min(size, text.size() - *at);
      std::memcpy(buffer, text.data() + *at, n);
      *at += n;
      return static_cast<long>(n);
    });
  };
  // Interleaved: half of the first, all of the second, the rest of the first.
  ASSERT_EQ(session.append(first, text_body(a.substr(0, a.size() / 2))), std::nullopt);
  ASSERT_EQ(session.append(second, text_body(b)), std::nullopt);
  const std::string rest = a.substr(a.size() / 2);
  ASSERT_EQ(session.append(first, text_body(rest)), std::nullopt);
  ASSERT_EQ(session.commit(second), std::nullopt);
  EXPECT_EQ(zl::test::read_text(t.root / "same.jpg"), b);
  ASSERT_EQ(session.commit(first), std::nullopt);
  EXPECT_EQ(zl::test::read_text(t.root / "same.jpg"), a);
  EXPECT_EQ(names_in(t.root), std::vector<std::string>{"same.jpg"});
}

TEST(FolderSession, NamesAndHandlesFromThePageReachNothingElse) {
  zl::test::TempTree t;
  fs::create_directory(t.root / "inner");
  FolderSession session;
  auto target = session.add_target((t.root / "inner").string()).id;
  for (const char* name : {"../out.jpg", "", "..", "a/b"}) EXPECT_EQ(session.open_writer(target, name).error, "Name is not allowed.") << name;
  EXPECT_EQ(session.open_writer("0123456789abcdef0123456789abcdef", "out.jpg").error, "unknown folder");
  EXPECT_TRUE(names_in(t.root).size() == 1 && names_in(t.root / "inner").empty());
}
