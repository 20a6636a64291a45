// The pieces of one file reach the disk in the order they were sent, one at a time, even
// when many are queued at once; different files do not wait for each other.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "folders/write_lanes.hpp"

namespace {

struct Done {
  std::mutex m;
  std::condition_variable cv;
  int left;
  void one() {
    std::lock_guard lock(m);
    if (--left == 0) cv.notify_all();
  }
  bool wait() {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(30), [this] { return left == 0; });
  }
};

TEST(WriteLanes, RunsEachFilesTasksInOrderOneAtATimeAndFilesSideBySide) {
  zl::folders::WriteLanes lanes;
  constexpr int kTasks = 300;
  const std::vector<std::string> files = {"a", "b", "c"};
  Done done{{}, {}, kTasks * int(files.size())};
  std::vector<std::vector<int>> order(files.size());
  std::vector<std::atomic<int>> running(files.size());
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < kTasks; ++i)
    for (std::size_t f = 0; f < files.size(); ++f)
      lanes.run(files[f], [&, f, i] {
        if (running[f].fetch_add(1) != 0) overlapped = true;
        order[f].push_back(i);  // only this lane's task touches it
        running[f].fetch_sub(1);
        done.one();
      });
  ASSERT_TRUE(done.wait());
  EXPECT_FALSE(overlapped);
  for (const auto& o : order) {
    ASSERT_EQ(o.size(), std::size_t(kTasks));
    for (int i = 0; i < kTasks; ++i) EXPECT_EQ(o[i], i);
  }

  // A lane that has run dry starts again for the next piece.
  Done again{{}, {}, 1};
  lanes.run("a", [&] { again.one(); });
  EXPECT_TRUE(again.wait());
}

TEST(WriteLanes, AFileWaitingOnASlowPieceDoesNotHoldUpAnother) {
  zl::folders::WriteLanes lanes;
  std::mutex gate;
  std::unique_lock closed(gate);
  Done slow{{}, {}, 1}, other{{}, {}, 1};
  lanes.run("slow", [&] {
    std::lock_guard wait_for_gate(gate);
    slow.one();
  });
  lanes.run("other", [&] { other.one(); });
  EXPECT_TRUE(other.wait());
  closed.unlock();
  EXPECT_TRUE(slow.wait());
}

}  // namespace
