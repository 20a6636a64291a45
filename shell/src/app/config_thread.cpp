/*
 * Runs config::build_config on a pthread with a chosen stack size and blocks until it ends; the
 * store goes in and the result comes out through a Job on the caller's stack. That Job outlives
 * the thread only because the thread is joined before returning.
 */
#include "app/config_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <optional>
#include <string>

#include "framework/fatal.hpp"

namespace zl::app {

namespace {
struct Job {
  assets::AssetStore store;
  std::optional<config::BuiltinConfig> result;
};

void* run_job(void* raw) {
  auto* job = static_cast<Job*>(raw);
  fw::name_current_thread(CONFIG_THREAD_NAME);
  job->result = config::build_config(std::move(job->store));
  return nullptr;
}
}  // namespace

config::BuiltinConfig build_config_on_thread(assets::AssetStore store, std::size_t stack_size) {
  Job job{std::move(store), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int err = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  if (err == 0) err = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  // A failed stack-size setting skips the create, so either failure ends here with the text of the
  // first error.
  if (err != 0) fw::fatal(std::string(THREAD_START_FAILURE_TEXT) + ": " + std::strerror(err));
  // The join must come before reading job.result, which the thread writes and which lives in this
  // frame.
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace zl::app
