// Fatal paths end the process abnormally (no exit code of their own) with the report on stderr.
#include <gtest/gtest.h>

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "app/config_thread.hpp"
#include "app/shell_main.hpp"
#include "framework/fatal.hpp"
#include "framework/app.hpp"
#include "fake_platform.hpp"

namespace {

// The report must name the thread, give this file and a line, then the message. Abort ends the
// child process.
TEST(FatalDeathTest, ReportsThreadNameAndPositionThenAborts) {
  EXPECT_EXIT(
      {
        zl::fw::name_current_thread("worker-x");
        zl::fw::fatal("something broke");
      },
      testing::KilledBySignal(SIGABRT), "thread 'worker-x' failed at .*fatal_test.cpp:[0-9]+:\nsomething broke");
}

// Reads /proc/self/comm, the system name of the process's main thread.
std::string process_name() {
  std::string name;
  std::getline(std::ifstream("/proc/self/comm"), name);
  return name;
}

// The main thread's system name is the process's name, which ps and pgrep show.
TEST(FatalDeathTest, MainThreadKeepsTheProcessNameAndReportsAsMain) {
  EXPECT_EXIT(
      {
        const std::string before = process_name();
        zl::fw::name_current_thread("main");
        if (process_name() != before) {
          std::fprintf(stderr, "process renamed to %s\n", process_name().c_str());
          std::exit(1);
        }
        zl::fw::fatal("main broke");
      },
      testing::KilledBySignal(SIGABRT), "thread 'main' failed at .*fatal_test.cpp:[0-9]+:\nmain broke");
}

TEST(ThreadNameTest, OtherThreadsCarryTheirNameForTheSystemToo) {
  // Linux thread names hold at most 15 characters plus the terminating NUL, so 16 bytes are
  // enough.
  char name[16] = {};
  std::thread([&] {
    zl::fw::name_current_thread("a-rather-long-thread-name");
    pthread_getname_np(pthread_self(), name, sizeof name);
  }).join();
  // The long name is cut to its first 15 characters.
  EXPECT_STREQ(name, "a-rather-long-t");
}

// Only the start of the report is matched; the system's reason follows it.
TEST(FatalDeathTest, ConfigThreadThatCannotStart) {
  // A stack far beyond the address space makes thread creation fail.
  EXPECT_EXIT(zl::app::build_config_on_thread(zl::assets::embedded_asset_store(), SIZE_MAX / 2),
              testing::KilledBySignal(SIGABRT), "unable to create thread with 8MiB stack: ");
}

TEST(FatalDeathTest, ApplicationThatCannotBeBuilt) {
  EXPECT_EXIT(
      {
        auto platform = std::make_unique<zl::test::FakePlatform>();
        platform->init_error = "no display";
        zl::app::shell_main({"prog"}, std::move(platform));
      },
      testing::KilledBySignal(SIGABRT), "Zandor App konnte nicht gestartet werden: .*no display");
}

// A setup hook that returns an error string makes `run` abort, with the hook's text at the end of
// the report.
TEST(FatalDeathTest, SetupHookFailure) {
  EXPECT_EXIT(
      {
        zl::fw::AppBuilder builder;
        builder.platform(std::make_unique<zl::test::FakePlatform>());
        builder.setup([](zl::fw::App&) -> std::optional<std::string> { return "web view missing"; });
        auto built = builder.build(zl::config::build_config(zl::assets::embedded_asset_store()), {});
        built.app->run(nullptr);
      },
      testing::KilledBySignal(SIGABRT),
      "Failed to setup app: error encountered during setup hook: web view missing");
}

// `FakePlatform::run` returns 0 straight after `on_ready`, so `shell_main` ends normally with code
// 0.
TEST(ShellMainExitTest, EndsWithZeroWhenTheLoopEnds) {
  // The fake loop ends right after the set-up hook has made the window.
  EXPECT_EXIT(zl::app::shell_main({"prog", "--any", "argument"}, std::make_unique<zl::test::FakePlatform>()),
              testing::ExitedWithCode(0), "");
}

}  // namespace
