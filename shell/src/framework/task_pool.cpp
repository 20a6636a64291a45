#include "framework/task_pool.hpp"

#include <string>
#include <system_error>

#include "framework/fatal.hpp"

namespace zl::fw {

TaskPool::TaskPool(std::size_t max_workers) : max_workers_(max_workers == 0 ? 1 : max_workers) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // Each idle thread takes one queued task; more tasks than that need a thread more.
    if (queue_.size() > idle_ && threads_.size() < max_workers_) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error& e) {
        fatal(std::string("OS can't spawn worker thread: ") + e.what());
      }
    }
  }
  ready_.notify_one();
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // stopping and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

// Both pools live until the process ends; the process never waits for them on exit.
TaskPool& blocking_pool() {
  static auto* pool = new TaskPool(512);
  return *pool;
}

TaskPool& image_pool() {
  static auto* pool = new TaskPool(IMAGE_WORKERS);
  return *pool;
}

TaskPool& async_pool() {
  static auto* pool = new TaskPool(std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 4);
  return *pool;
}

}  // namespace zl::fw
