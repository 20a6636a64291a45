// The folders a document chose, kept for the page loaded again after its process was lost:
// the rules, and the window's road to them as a page uses it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>

#include "fake_platform.hpp"
#include "folders/folders_plugin.hpp"
#include "folders/resume_folders.hpp"
#include "framework/app.hpp"
#include "test_tree.hpp"

using zl::folders::FolderUse;
using zl::folders::ResumeFolders;
using zl::fw::PageEnd;

namespace {

// The program's data folder (where the pickers' folders are remembered) lies in a folder of
// this test program's own, never in the user's.
class DataHome : public testing::Environment {
 public:
  void SetUp() override { setenv("XDG_DATA_HOME", (tree_.root / "data").c_str(), 1); }

 private:
  zl::test::TempTree tree_;
};
testing::Environment* const data_home = testing::AddGlobalTestEnvironment(new DataHome);

const std::string kClips = "/home/nutzer/Clips";
const std::string kOut = "/home/nutzer/Ausgabe";

// A window whose document chose a folder of each kind.
ResumeFolders both_chosen(const std::string& label = "main") {
  ResumeFolders r;
  r.chosen(label, FolderUse::Read, "/home/nutzer/früher");
  r.chosen(label, FolderUse::Read, kClips);  // the last choice counts
  r.chosen(label, FolderUse::Write, kOut);
  return r;
}

}  // namespace

TEST(ResumeFolders, KeptOnlyAfterALostProcessAndOnlyUntilTheReloadedDocumentEnds) {
  const struct {
    std::vector<PageEnd> ends;
    bool kept;
    const char* what;
  } cases[] = {
      {{PageEnd::Replaced}, false, "a new document"},
      {{PageEnd::ProcessStopped}, false, "a process the program ended"},
      {{PageEnd::WindowClosed}, false, "the window closed"},
      {{PageEnd::ProcessLost}, true, "lost, the reload not yet committed"},
      {{PageEnd::ProcessLost, PageEnd::Replaced}, true, "the reloaded document"},
      {{PageEnd::ProcessLost, PageEnd::Replaced, PageEnd::Replaced}, false, "the reloaded document replaced"},
      {{PageEnd::ProcessLost, PageEnd::Replaced, PageEnd::ProcessLost}, false, "the reloaded document lost, nothing taken"},
      {{PageEnd::ProcessLost, PageEnd::Replaced, PageEnd::WindowClosed}, false, "the window closed after the reload"},
      {{PageEnd::ProcessLost, PageEnd::WindowClosed}, false, "the window closed before the reload"},
      {{PageEnd::ProcessLost, PageEnd::ProcessStopped}, false, "the program ended the process before the reload"},
      {{PageEnd::Replaced, PageEnd::ProcessLost}, false, "lost after a new document that chose nothing"},
  };
  for (const auto& c : cases) {
    ResumeFolders r = both_chosen();
    for (auto end : c.ends) r.page_ended("main", end);
    EXPECT_EQ(r.kept("main", FolderUse::Read), c.kept ? std::optional(kClips) : std::nullopt) << c.what;
    EXPECT_EQ(r.kept("main", FolderUse::Write), c.kept ? std::optional(kOut) : std::nullopt) << c.what;
  }
}

TEST(ResumeFolders, EachFolderIsTakenOnceAndWhatWasTakenIsKeptAgainAfterASecondLoss) {
  ResumeFolders r = both_chosen();
  r.page_ended("main", PageEnd::ProcessLost);
  r.page_ended("main", PageEnd::Replaced);
  EXPECT_EQ(r.take("main", FolderUse::Read), kClips);
  EXPECT_EQ(r.take("main", FolderUse::Read), std::nullopt);
  EXPECT_EQ(r.kept("main", FolderUse::Write), kOut);  // the other one is still there

  // Lost again: the folder taken counts as chosen by the reloaded document, the one left
  // untaken was that document's to take and goes.
  r.page_ended("main", PageEnd::ProcessLost);
  r.page_ended("main", PageEnd::Replaced);
  EXPECT_EQ(r.kept("main", FolderUse::Read), kClips);
  EXPECT_EQ(r.kept("main", FolderUse::Write), std::nullopt);

  // A folder the reloaded document chose itself replaces the one it took.
  EXPECT_EQ(r.take("main", FolderUse::Read), kClips);
  r.chosen("main", FolderUse::Read, "/home/nutzer/Neu");
  r.page_ended("main", PageEnd::ProcessLost);
  r.page_ended("main", PageEnd::Replaced);
  EXPECT_EQ(r.kept("main", FolderUse::Read), "/home/nutzer/Neu");
}

TEST(ResumeFolders, PagesOfAnotherWindowLeaveTheKeptFoldersAlone) {
  ResumeFolders r = both_chosen("main");
  r.chosen("zweites", FolderUse::Read, "/home/nutzer/Anderes");
  r.page_ended("main", PageEnd::ProcessLost);
  r.page_ended("main", PageEnd::Replaced);
  for (auto end : {PageEnd::Replaced, PageEnd::ProcessLost, PageEnd::Replaced, PageEnd::Replaced, PageEnd::WindowClosed})
    r.page_ended("zweites", end);
  EXPECT_EQ(r.kept("main", FolderUse::Read), kClips);
  EXPECT_EQ(r.kept("main", FolderUse::Write), kOut);
  EXPECT_EQ(r.take("zweites", FolderUse::Read), std::nullopt);
}

namespace {

// The folders plugin in an application on a platform without a display: the page's calls go
// through the application's call road, its file-chooser requests and page ends straight to the
// hooks the plugin set.
class ResumeRoad : public testing::Test {
 protected:
  void SetUp() override {
    tree.put("Clips/a.mp4", "clip a");
    tree.put("Clips/sub/b.mp4", "clip b");
    std::filesystem::create_directories(tree.root / "Ausgabe");
    auto platform = std::make_unique<zl::test::FakePlatform>();
    fake = platform.get();
    zl::fw::AppBuilder builder;
    key = builder.invoke_key();
    builder.plugin(zl::folders::make_folders_plugin()).platform(std::move(platform));
    zl::config::BuiltinConfig config;
    config.identifier = "zl-resume-test";
    auto built = builder.build(std::move(config), {});
    ASSERT_TRUE(built.app) << built.error;
    app = std::move(built.app);
    ASSERT_TRUE(fake->file_chooser && fake->page_end);
  }

  zl::fw::CommandReply call(const std::string& command, nlohmann::json args = nlohmann::json::object(),
                            const std::string& window = "main",
                            std::optional<std::vector<std::uint8_t>> bytes = std::nullopt) {
    nlohmann::json msg = {{"cmd", "plugin:folders|" + command}, {"payload", args}, {"key", key}};
    auto answer = std::make_shared<std::promise<zl::fw::CommandReply>>();
    auto future = answer->get_future();
    app->handle_invoke({msg.dump(), kPageUrl, window, window, std::move(bytes)},
                       [answer](zl::fw::CommandReply r) { answer->set_value(std::move(r)); });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
      return zl::fw::CommandReply::failure("no answer");
    return future.get();
  }

  std::string announce(const std::string& window = "main") {
    char nonce[33];
    std::snprintf(nonce, sizeof nonce, "%032x", ++nonces);
    EXPECT_TRUE(call("announce", {{"nonce", nonce}}, window).ok);
    return nonce;
  }

  // A file input marked `kind` for `nonce`: the files it got, or nothing when it was cancelled.
  std::optional<std::vector<std::string>> request(const std::string& kind, const std::string& nonce,
                                                  const std::string& window = "main", const std::string& id_hex = "") {
    auto done = std::make_shared<std::promise<std::optional<std::vector<std::string>>>>();
    auto once = std::make_shared<std::atomic<bool>>(false);
    zl::fw::FileChooserRequest r{
        window, kPageUrl, {"application/x-zl-folder." + kind + "." + nonce + "." + id_hex},
        [done, once](const std::vector<std::string>& paths) {
          if (!once->exchange(true)) done->set_value(paths);
        },
        [done, once] {
          if (!once->exchange(true)) done->set_value(std::nullopt);
        }};
    EXPECT_TRUE(fake->file_chooser(r));
    auto future = done->get_future();
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the request was never answered";
      return std::nullopt;
    }
    return future.get();
  }

  // The page's pick of `folder` through the chooser: what it collects.
  nlohmann::json pick(const std::string& kind, const std::string& folder, const std::string& window = "main") {
    fake->folder_answer = (tree.root / folder).string();
    const std::string nonce = announce(window);
    request(kind, nonce, window);
    return call("picked", {{"nonce", nonce}}, window).value;
  }

  nlohmann::json offer(const std::string& window = "main") { return call("resume_offer", {}, window).value; }

  void end(PageEnd how, const std::string& window = "main") { fake->page_end(window, how); }

  // The page loaded again after its process was lost.
  void lost_and_reloaded() {
    end(PageEnd::ProcessLost);
    end(PageEnd::Replaced);
  }

  static constexpr const char* kPageUrl = "zandor://localhost/zandor-lab/index.html";
  const nlohmann::json nothing = {{"input", nullptr}, {"target", nullptr}};
  zl::test::TempTree tree;
  zl::test::FakePlatform* fake = nullptr;
  std::unique_ptr<zl::fw::App> app;
  std::string key;
  unsigned nonces = 0;
};

}  // namespace

TEST_F(ResumeRoad, ThePageLoadedAgainGetsTheLostPagesFoldersWithoutAChooserOnce) {
  EXPECT_EQ(offer(), nothing);
  const nlohmann::json files = {"a.mp4", "sub/b.mp4"};
  EXPECT_EQ(pick("read", "Clips")["entries"], files);
  const std::string lost_handle = pick("readwrite", "Ausgabe")["handle"];
  EXPECT_EQ(offer(), nothing) << "nothing is offered to the document that chose them";
  lost_and_reloaded();
  const std::size_t asked = fake->asked.size();

  // Named by their last component only, as often as the page asks.
  const nlohmann::json both = {{"input", "Clips"}, {"target", "Ausgabe"}};
  EXPECT_EQ(offer(), both);
  EXPECT_EQ(offer(), both);
  EXPECT_EQ(call("open_writable", {{"handle", lost_handle}, {"name", "x.mp4"}}).error, "unknown folder");

  // A mark with a nonce this document never announced gets nothing and takes nothing.
  char foreign[33];
  std::snprintf(foreign, sizeof foreign, "%032x", 999u);
  EXPECT_EQ(request("resume", foreign), std::nullopt);
  EXPECT_EQ(offer(), both);

  // The kept folder to read comes as a pick's files do, without a chooser; then it is gone.
  std::string nonce = announce();
  const auto got = request("resume", nonce);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::string>{(tree.root / "Clips/a.mp4").string(), (tree.root / "Clips/sub/b.mp4").string()}));
  EXPECT_EQ(call("picked", {{"nonce", nonce}}).value, (nlohmann::json{{"name", "Clips"}, {"entries", files}}));
  EXPECT_EQ(fake->asked.size(), asked);
  EXPECT_EQ(offer(), (nlohmann::json{{"input", nullptr}, {"target", "Ausgabe"}}));
  nonce = announce();
  EXPECT_EQ(request("resume", nonce, "main", "7a6c"), std::nullopt);
  EXPECT_EQ(call("picked", {{"nonce", nonce}}).value, (nlohmann::json{{"error", "Kein Ordner zum Fortsetzen vorhanden"}}));

  // The kept folder to write into, as a pick gives it: a file goes into it.
  auto target = call("resume_target");
  ASSERT_TRUE(target.ok) << target.error;
  EXPECT_EQ(target.value["name"], "Ausgabe");
  auto writer = call("open_writable", {{"handle", target.value["handle"]}, {"name", "clip_ZandorLab.mp4"}});
  ASSERT_TRUE(writer.ok) << writer.error;
  const std::string text = "fortgesetzt";
  EXPECT_TRUE(call("write", {{"writer", writer.value["writer"]}}, "main", std::vector<std::uint8_t>(text.begin(), text.end())).ok);
  EXPECT_TRUE(call("close_writable", {{"writer", writer.value["writer"]}}).ok);
  EXPECT_EQ(zl::test::read_text(tree.root / "Ausgabe/clip_ZandorLab.mp4"), text);
  auto again = call("resume_target");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error, "Kein Zielordner zum Fortsetzen vorhanden");
  EXPECT_EQ(offer(), nothing);

  // Lost once more: what the reloaded page took is kept again; a reload of its own drops it.
  lost_and_reloaded();
  EXPECT_EQ(offer(), both);
  end(PageEnd::Replaced);
  EXPECT_EQ(offer(), nothing);
  EXPECT_EQ(call("resume_target").error, "Kein Zielordner zum Fortsetzen vorhanden");
}

TEST_F(ResumeRoad, KeptFoldersBelongToTheirWindowAndEndWithIt) {
  pick("read", "Clips");
  pick("readwrite", "Ausgabe");
  pick("read", "Ausgabe", "zweites");
  lost_and_reloaded();
  for (auto how : {PageEnd::ProcessLost, PageEnd::Replaced, PageEnd::Replaced, PageEnd::WindowClosed})
    end(how, "zweites");
  const nlohmann::json both = {{"input", "Clips"}, {"target", "Ausgabe"}};
  EXPECT_EQ(offer(), both);
  EXPECT_EQ(offer("zweites"), nothing);
  const std::string nonce = announce("zweites");
  EXPECT_EQ(request("resume", nonce, "zweites"), std::nullopt);
  EXPECT_EQ(call("picked", {{"nonce", nonce}}, "zweites").value["error"], "Kein Ordner zum Fortsetzen vorhanden");
  EXPECT_EQ(offer(), both);

  end(PageEnd::WindowClosed);
  EXPECT_EQ(offer(), nothing);
}
