/*
 * Runs tasks queued under the same file name one after another, in the order `run` received them.
 * There is one worker per lane at a time. `run` starts a worker only when it creates the lane, and
 * that worker drains the queue, then removes the lane.
 */
#include "folders/write_lanes.hpp"

#include "framework/task_pool.hpp"

namespace zl::folders {

WriteLanes::~WriteLanes() {
  std::unique_lock lock(mutex_);
  // Destruction waits until every lane has drained, so no queued task outlives the object it
  // captured.
  dry_.wait(lock, [this] { return lanes_.empty(); });
}

void WriteLanes::run(const std::string& file, std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    auto [lane, fresh] = lanes_.try_emplace(file);
    lane->second.push_back(std::move(task));
    if (!fresh) return;  // the lane's worker takes it after the ones before it
  }
  fw::blocking_pool().spawn([this, file] { drain(file); });
}

void WriteLanes::drain(const std::string& file) {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      auto lane = lanes_.find(file);
      // The empty check and the erase happen under the same lock that `run` pushes under. A task
      // queued at that moment is therefore either taken here or starts a new lane.
      if (lane->second.empty()) {
        lanes_.erase(lane);
        if (lanes_.empty()) dry_.notify_all();
        return;
      }
      task = std::move(lane->second.front());
      lane->second.pop_front();
    }
    task();
  }
}

}  // namespace zl::folders
