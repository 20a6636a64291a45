// The program as the end-to-end tests run it: the same start-up with a test site in its
// store, and `lh_fetch` pointed at the tests' own loopback server (ZL_E2E_UPSTREAM, an
// origin such as http://127.0.0.1:1234) instead of the members' service.
#include <cstdlib>
#include <string>

#include "app/shell_main.hpp"
#include "framework/fatal.hpp"
#include "proxy/proxy.hpp"

namespace {

bool loopback_commands(zl::fw::CommandCall& call) {
  if (call.name != "lh_fetch") return false;
  const char* upstream = std::getenv("ZL_E2E_UPSTREAM");
  if (!upstream) {
    call.resolver(zl::fw::CommandReply::failure("no test upstream"));
    return true;
  }
  const std::string members(zl::proxy::MEMBERS_URL_PREFIX);
  const std::string loopback = std::string(upstream) + "/";
  if (call.args.is_object() && call.args["url"].is_string()) {
    std::string url = call.args["url"].get<std::string>();
    if (url.starts_with(members)) call.args["url"] = loopback + url.substr(members.size());
  }
  zl::proxy::ExchangeRules rules;
  rules.allowed_prefix = loopback;
  zl::proxy::dispatch_lh_fetch(call, rules);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zl::fw::name_current_thread("main");
  zl::app::shell_main(std::vector<std::string>(argv, argv + argc), nullptr, &loopback_commands);
}
