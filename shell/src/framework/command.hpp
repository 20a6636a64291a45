#pragma once
// One page-to-native call and its answer, as the framework hands it to a command handler.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zl::fw {

// The answer to one call: a JSON value, raw bytes, or an error text that rejects the page's
// promise.
struct CommandReply {
  bool ok = true;
  nlohmann::json value;
  std::string error;
  // Bytes instead of `value`: the page gets a Uint8Array. They travel as Base64 (4 characters
  // per 3 bytes), where a JSON list of numbers takes up to 4 characters per byte on the way and
  // a number object per byte at either end.
  std::optional<std::vector<std::uint8_t>> bytes;

  static CommandReply success(nlohmann::json v) { return {true, std::move(v), {}, std::nullopt}; }
  static CommandReply binary(std::vector<std::uint8_t> b) { return {true, nullptr, {}, std::move(b)}; }
  static CommandReply failure(std::string text) { return {false, nullptr, std::move(text), std::nullopt}; }
};

// Delivers the reply to the calling page. Call it exactly once, from any thread;
// the framework moves the answer to the main loop itself.
using Resolver = std::function<void(CommandReply)>;

struct CommandCall {
  std::string name;      // command name, such as "lh_fetch"
  nlohmann::json args;   // the call's argument object
  Resolver resolver;
  std::optional<std::vector<std::uint8_t>> bytes = std::nullopt;  // the call's bytes, when it came with some
};

// Application command handler: true when it took the call (and will resolve it),
// false when the framework should answer that no such command exists.
using CommandHandler = bool (*)(CommandCall& call);

}  // namespace zl::fw
