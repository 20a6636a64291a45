#pragma once
#include <string>
#include <string_view>

namespace zl::fw {

// Name of the web view's message channel that carries page-to-native calls.
inline constexpr std::string_view INVOKE_CHANNEL = "zlInvoke";

// The page-side call entry, rendered with this start's invoke key. It defines
// `window.__zlInvoke(cmd, args)`, whose promise resolves with the JSON answer or
// rejects with the plain error text.
std::string render_call_script(std::string_view invoke_key);

}  // namespace zl::fw
