#pragma once
// Fatal errors end the process at once: a short report on standard error, then an
// abnormal end without unwinding and without exit handlers.
#include <source_location>
#include <string_view>

namespace zl::fw {

[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// Names the calling thread (at most 15 bytes are kept) for fatal reports and, except on the
// main thread, whose system name is the process's name, for the system too.
void name_current_thread(const char* name);

}  // namespace zl::fw
