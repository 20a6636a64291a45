#pragma once
// One page-to-native call and its answer, as the framework hands it to a command handler.
#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace zl::fw {

// The answer to one call: a JSON value, or an error text that rejects the page's promise.
struct CommandReply {
  bool ok = true;
  nlohmann::json value;
  std::string error;

  static CommandReply success(nlohmann::json v) { return {true, std::move(v), {}}; }
  static CommandReply failure(std::string text) { return {false, nullptr, std::move(text)}; }
};

// Delivers the reply to the calling page. Call it exactly once, from any thread;
// the framework moves the answer to the main loop itself.
using Resolver = std::function<void(CommandReply)>;

struct CommandCall {
  std::string name;      // command name, such as "lh_fetch"
  nlohmann::json args;   // the call's argument object
  Resolver resolver;
};

// Application command handler: true when it took the call (and will resolve it),
// false when the framework should answer that no such command exists.
using CommandHandler = bool (*)(CommandCall& call);

}  // namespace zl::fw
