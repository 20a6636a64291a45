#include "framework/task_pool.hpp"

namespace zl::fw {

TaskPool::TaskPool(std::size_t workers) : worker_count_(workers == 0 ? 1 : workers) {}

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
    if (threads_.empty()) start_locked();
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void TaskPool::start_locked() {
  for (std::size_t i = 0; i < worker_count_; ++i) threads_.emplace_back([this] { work(); });
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

// Both pools live until the process ends; the process never waits for them on exit.
TaskPool& blocking_pool() {
  static auto* pool = new TaskPool(16);
  return *pool;
}

TaskPool& async_pool() {
  static auto* pool = new TaskPool(std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 4);
  return *pool;
}

}  // namespace zl::fw
