#pragma once
#include <string>
#include <string_view>

#include "framework/command.hpp"

namespace zl::fw {

// Name of the web view's message channel that carries page-to-native calls.
inline constexpr std::string_view INVOKE_CHANNEL = "zlInvoke";

// The channel lives only in this script world, apart from every page's own scripts, so that
// no frame can post to it directly: only the bridge script, which runs in the application's
// own top-level documents, carries calls over.
inline constexpr std::string_view INVOKE_WORLD = "zl-native";

// How deeply the arguments of one call may nest (an object or array is one level); deeper
// ones are refused on both sides, so that no parser or script on the way runs out of stack.
inline constexpr int MAX_ARGUMENT_DEPTH = 256;

// The page-side call entry, rendered with this start's invoke key. It defines
// `window.__zlInvoke(cmd, args, bytes)`, whose promise resolves with the JSON answer (a
// Uint8Array for a reply of bytes) or rejects with the plain error text. `bytes`, optional, is a
// Uint8Array that reaches the command as bytes. The call travels as JSON text; arguments that
// JSON cannot carry (functions, Symbols, BigInts, cycles, nesting beyond MAX_ARGUMENT_DEPTH) are
// refused.
std::string render_call_script(std::string_view invoke_key);

// A successful reply as the bridge receives it: the JSON text of the value, or for bytes "b"
// followed by their Base64 (no JSON text begins with "b").
std::string reply_text(const CommandReply& reply);

// The bridge in INVOKE_WORLD: takes the entry's calls from its document's events, posts them
// to the channel and hands the answers back the same way.
std::string render_bridge_script();

}  // namespace zl::fw
