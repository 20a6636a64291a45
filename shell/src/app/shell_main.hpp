#pragma once
#include <memory>
#include <string>
#include <vector>

#include "framework/command.hpp"
#include "framework/platform.hpp"

namespace zl::app {

inline constexpr const char* STARTUP_FAILURE_TEXT = "Zandor App konnte nicht gestartet werden";

// The program: assembles the application, builds its configuration, runs the event loop
// and ends the process. Arguments are kept and otherwise ignored. Tests may replace the
// build's own backend and the application's command handler.
[[noreturn]] void shell_main(std::vector<std::string> args, std::unique_ptr<fw::Platform> platform = nullptr,
                             fw::CommandHandler commands = nullptr);

}  // namespace zl::app
