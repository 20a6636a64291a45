#pragma once
#include <memory>
#include <string>
#include <vector>

#include "framework/platform.hpp"

namespace zl::app {

inline constexpr const char* STARTUP_FAILURE_TEXT = "Zandor App konnte nicht gestartet werden";

// The program: assembles the application, builds its configuration, runs the event loop
// and ends the process. Arguments are kept and otherwise ignored. `platform` replaces the
// build's own backend (tests only).
[[noreturn]] void shell_main(std::vector<std::string> args, std::unique_ptr<fw::Platform> platform = nullptr);

}  // namespace zl::app
