#pragma once
// A fixed set of worker threads with a queue: blocking work (decompression, HTTP
// exchanges) runs here, never on the main thread. Extra work waits in the queue.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zl::fw {

class TaskPool {
 public:
  explicit TaskPool(std::size_t workers);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues one task; it runs on a worker thread. Workers start on first use.
  void spawn(std::function<void()> task);

 private:
  void start_locked();
  void work();

  std::size_t worker_count_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// The process-wide pools: `blocking_pool` for long blocking calls (network),
// `async_pool` for short jobs such as serving an embedded file.
TaskPool& blocking_pool();
TaskPool& async_pool();

}  // namespace zl::fw
