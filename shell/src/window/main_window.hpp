#pragma once
#include <optional>
#include <string>

#include "framework/app.hpp"

namespace zl::window {

inline constexpr const char* MAIN_WINDOW_LABEL = "main";

// The set-up hook: creates window `main` with its web view; an error text when that fails.
std::optional<std::string> create_main_window(fw::App& app);

}  // namespace zl::window
