#pragma once
// Worker threads with a queue: blocking work (decompression, HTTP exchanges) runs here,
// never on the main thread. A thread is started whenever work arrives and no idle thread is
// left to take it, up to the pool's limit; beyond that, work waits in the queue.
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
  explicit TaskPool(std::size_t max_workers);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues one task; it runs on a worker thread.
  void spawn(std::function<void()> task);

 private:
  void work();

  std::size_t max_workers_;
  std::size_t idle_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// The process-wide pools: `blocking_pool` for long blocking calls (network), large enough that
// exchanges with a stalled peer do not hold up the others; `async_pool` for short jobs such as
// serving an embedded file, one thread per core.
TaskPool& blocking_pool();
TaskPool& async_pool();
// The image commands' own few threads: reading and decoding the pictures a page names, so
// that no number of such calls can take the threads that serve the embedded files.
inline constexpr std::size_t IMAGE_WORKERS = 2;
TaskPool& image_pool();

}  // namespace zl::fw
