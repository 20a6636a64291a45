// The page's process ending: loaded again once with a note, never in a loop.
#include <gtest/gtest.h>

#include "framework/page_recovery.hpp"
#include "fake_platform.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = zl::fw::PageRecovery::Clock;

TEST(PageRecovery, ReloadsOnceWithANoteAndNeverInALoop) {
  zl::test::FakeWindow window(zl::fw::WindowSpec{});
  Clock::time_point now{};
  std::vector<std::string> log;
  zl::fw::PageRecovery recovery([&] { return &window; }, [&](const std::string& l) { log.push_back(l); },
                                [&] { return now; });

  // Steps: a moment, then the process ends or a page finishes loading; what the window shows after.
  struct Step {
    std::chrono::seconds after;
    const char* event;  // "ended" or "loaded"
    int reloads;
    std::size_t notes;  // notes shown on a loaded page
    std::size_t shown;  // pages with the note alone
  };
  const std::vector<Step> steps = {
      {0s, "loaded", 0, 0, 0},    // the first start: no note
      {100s, "ended", 1, 0, 0},   // loaded again ...
      {1s, "loaded", 1, 1, 0},    // ... and the note is on the page once it has loaded
      {1s, "loaded", 1, 1, 0},    // a later load (a link, a reload by the page) has none
      {30s, "ended", 1, 1, 1},    // again within a minute: the note alone, no reload
      {1s, "loaded", 1, 1, 1},
      {58s, "ended", 1, 1, 2},    // still within a minute of the last end (59 s)
      {61s, "ended", 2, 1, 2},    // a minute later the page gets its one reload again
      {1s, "loaded", 2, 2, 2},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    now += s.after;
    if (std::string(s.event) == "ended") recovery.page_process_ended("crashed");
    else recovery.page_loaded();
    EXPECT_EQ(window.reloads, s.reloads) << "step " << i;
    EXPECT_EQ(window.scripts.size(), s.notes) << "step " << i;
    EXPECT_EQ(window.shown.size(), s.shown) << "step " << i;
  }
  EXPECT_NE(window.scripts[0].find(std::string(zl::fw::PAGE_RELOADED_TEXT)), std::string::npos);
  EXPECT_NE(window.shown[0].find(std::string(zl::fw::PAGE_STOPPED_TEXT)), std::string::npos);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "the page's web process ended (crashed); loading the page again");
  EXPECT_EQ(log[1], "the page's web process ended (crashed); it ended within a minute before too, so the page is not loaded again");
}

TEST(PageRecovery, AWindowThatIsGoneIsLeftAlone) {
  std::vector<std::string> log;
  zl::fw::PageRecovery recovery([] { return nullptr; }, [&](const std::string& l) { log.push_back(l); });
  recovery.page_process_ended("exceeded its memory limit");
  recovery.page_loaded();
  EXPECT_EQ(log.size(), 1u);
}

}  // namespace
