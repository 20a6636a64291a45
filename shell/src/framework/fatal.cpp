#include "framework/fatal.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zl::fw {

namespace {
// The name a fatal report gives for the calling thread. The system keeps the main thread's
// name as the process's own name (ps, top, pgrep), so that one is kept here only.
thread_local char report_name[16] = {};
}  // namespace

void fatal(std::string_view message, std::source_location where) {
  char name[32] = "<unnamed>";
  if (report_name[0]) {
    std::snprintf(name, sizeof name, "%s", report_name);
  } else {
    pthread_getname_np(pthread_self(), name, sizeof name);
  }
  std::string report = "thread '" + std::string(name) + "' failed at " + where.file_name() + ":" +
                       std::to_string(where.line()) + ":\n" + std::string(message) + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

void name_current_thread(const char* name) {
  char shortened[16] = {};
  for (int i = 0; i < 15 && name[i]; ++i) shortened[i] = name[i];
  std::snprintf(report_name, sizeof report_name, "%s", shortened);
  if (gettid() != getpid()) pthread_setname_np(pthread_self(), shortened);
}

}  // namespace zl::fw
