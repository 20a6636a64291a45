#pragma once
// Runs the tasks given for one file in the order they were given, one at a time, on the
// blocking pool: a page may have several pieces of a file on their way, and they must reach
// the disk in order. Tasks of different files run side by side.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace zl::folders {

class WriteLanes {
 public:
  WriteLanes() = default;
  // Waits until every lane has run dry: a lane's worker uses the lanes until it is done.
  ~WriteLanes();
  WriteLanes(const WriteLanes&) = delete;
  WriteLanes& operator=(const WriteLanes&) = delete;

  void run(const std::string& file, std::function<void()> task);

 private:
  void drain(const std::string& file);

  std::mutex mutex_;
  std::condition_variable dry_;  // the last lane has run dry
  std::map<std::string, std::deque<std::function<void()>>> lanes_;  // a lane exists while it has work
};

}  // namespace zl::folders
