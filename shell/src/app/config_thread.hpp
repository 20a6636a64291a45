#pragma once
#include <cstddef>

#include "assets/asset_store.hpp"
#include "config/builtin_config.hpp"

namespace zl::app {

inline constexpr std::size_t CONFIG_THREAD_STACK_SIZE = 8u * 1024 * 1024;
inline constexpr const char* CONFIG_THREAD_NAME = "gen app context";
inline constexpr const char* THREAD_START_FAILURE_TEXT = "unable to create thread with 8MiB stack";

// Builds the configuration on a thread of its own and waits for it. A thread that cannot
// be started is fatal.
config::BuiltinConfig build_config_on_thread(assets::AssetStore store,
                                             std::size_t stack_size = CONFIG_THREAD_STACK_SIZE);

}  // namespace zl::app
