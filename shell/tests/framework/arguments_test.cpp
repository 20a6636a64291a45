// Every command a page can reach, called with arguments that are missing, null or of the wrong
// type: each call is answered exactly once, a required argument that is not usable is refused
// with an error text, and nothing reads what is not there (run in the sanitizer build too).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <set>

#include "folders/folders_plugin.hpp"
#include "framework/app.hpp"
#include "framework/core_plugins.hpp"
#include "framework/excerpt.hpp"
#include "proxy/proxy.hpp"
#include "window/main_window.hpp"
#include "fake_platform.hpp"

namespace {

using json = nlohmann::json;

// Values of the wrong type for each kind of argument.
const std::map<std::string, std::vector<json>> WRONG = {
    {"text", {7, true, json::array(), json::object(), {"x"}}},
    {"number", {"7", true, json::array(), json::object()}},
    {"u32", {"7", true, -1, 1.5, 4294967296ull, 1e300, json::array(), json::object()}},
    {"integer", {"7", true, 1.5, 1e300, 18446744073709551615ull, json::array(), json::object()}},
    {"texts", {"x", 7, json::object(), {7}, {nullptr}, {json::array()}}},
    {"bytes", {"x", 7, json::object(), {256}, {-1}, {1.5}, {"1"}, {nullptr}}},
    {"map", {"x", 7, true, json::array(), {{"a", 7}}}},
    {"target", {7, true, json::array(), json::object(), {{"label", 7}}}},
};

// One argument's description: kind picks the wrong values from WRONG, and required means leaving
// it out or null must be refused.
struct Arg {
  std::string kind;
  bool required;
  bool typed = true;  // a value of another type is refused (false: treated as absent)
};
// One command's valid payload and the arguments it reads; each probe starts from valid and changes
// one argument only.
struct Command {
  json valid;                       // arguments of the right types (refused or harmless as values)
  std::map<std::string, Arg> args;  // key -> kind
};

// The commands that read arguments; every other command reads none. `label` is the optional
// window label of the window and web-view queries.
std::map<std::string, Command> commands_with_arguments() {
  // Payload keys left out of the argument specs, such as handler or payload for the event
  // commands, are sent but never varied.
  std::map<std::string, Command> t = {
      {"plugin:window|monitor_from_point", {{{"x", 1}, {"y", 2}}, {{"x", {"number", true}}, {"y", {"number", true}}}}},
      {"plugin:image|new", {{{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}},
                            {{"rgba", {"bytes", true}}, {"width", {"u32", true}}, {"height", {"u32", true}}}}},
      {"plugin:image|from_bytes", {{{"bytes", {1, 2, 3}}}, {{"bytes", {"bytes", true}}}}},
      {"plugin:image|from_path", {{{"path", "/nonexistent/zl.png"}}, {{"path", {"text", true}}}}},
      {"plugin:image|rgba", {{{"rid", 1}}, {{"rid", {"u32", true}}}}},
      {"plugin:image|size", {{{"rid", 1}}, {{"rid", {"u32", true}}}}},
      {"plugin:resources|close", {{{"rid", 999}}, {{"rid", {"u32", true}}}}},
      {"plugin:event|listen", {{{"event", "e"}, {"handler", 1}}, {{"event", {"text", true}}}}},
      {"plugin:event|emit", {{{"event", "e"}, {"payload", 1}}, {{"event", {"text", true}}}}},
      {"plugin:event|emit_to", {{{"event", "e"}, {"target", "main"}}, {{"event", {"text", true}}, {"target", {"target", true}}}}},
      {"plugin:event|unlisten", {{{"event", "e"}, {"eventId", 1}}, {{"event", {"text", false}}, {"eventId", {"u32", true}}}}},
      {"plugin:path|basename", {{{"path", "/a/b.c"}, {"ext", ".c"}}, {{"path", {"text", true}}, {"ext", {"text", false}}}}},
      {"plugin:path|join", {{{"paths", {"a"}}}, {{"paths", {"texts", true}}}}},
      {"plugin:path|resolve", {{{"paths", {"a"}}}, {{"paths", {"texts", true}}}}},
      {"plugin:path|resolve_directory", {{{"directory", 1}, {"path", "x"}}, {{"directory", {"integer", true}}, {"path", {"text", false}}}}},
      {"plugin:opener|open_external_url", {{{"url", "ftp://refused.test/"}}, {{"url", {"text", true}}}}},
      {"plugin:opener|reveal_item_in_dir", {{{"path", ""}}, {{"path", {"text", false}}, {"paths", {"texts", false}}}}},
      {"lh_fetch", {{{"url", "https://elsewhere.test/"}, {"method", "GET"}, {"body", ""}, {"headers", json::object()}},
                    {{"url", {"text", true}}, {"method", {"text", true}},
                     {"body", {"text", false}}, {"headers", {"map", false}}}}},
      {"plugin:folders|picked", {{{"nonce", "n"}}, {{"nonce", {"text", true}}}}},
      {"plugin:folders|open_writable", {{{"handle", "h"}, {"name", "n"}}, {{"handle", {"text", true}}, {"name", {"text", true}}}}},
      {"plugin:folders|close_writable", {{{"writer", "w"}}, {{"writer", {"text", true}}}}},
      // Aborting no writer is nothing to do; any value that is not a writer id names none.
      {"plugin:folders|abort_writable", {{{"writer", "w"}}, {{"writer", {"text", false, false}}}}},
  };
  // The four one-path commands share a single spec.
  for (const char* path : {"normalize", "dirname", "extname", "is_absolute"})
    t[std::string("plugin:path|") + path] = {{{"path", "/a/b.c"}}, {{"path", {"text", true}}}};
  return t;
}

// Builds a whole app with the opener and folders plugins on a fake platform plus the main window,
// so calls go through the same invoke handling a page uses.
class ArgumentsTest : public testing::Test {
 protected:
  void SetUp() override {
    auto platform = std::make_unique<zl::test::FakePlatform>();
    zl::fw::AppBuilder builder;
    // The builder's invoke key goes into every message; call puts it beside cmd and payload.
    key = builder.invoke_key();
    builder.plugin(zl::fw::make_opener_plugin())
        .plugin(zl::folders::make_folders_plugin())
        .invoke_handler(&zl::proxy::dispatch_command)
        .platform(std::move(platform));
    auto built = builder.build(zl::config::build_config(zl::assets::embedded_asset_store()), {});
    ASSERT_TRUE(built.app) << built.error;
    app = std::move(built.app);
    // create_main_window gives a value only on failure, so no value means the window is there.
    ASSERT_FALSE(zl::window::create_main_window(*app).has_value());
  }

  // The one answer to a call, from whichever thread gives it; nothing after 20 s.
  std::optional<zl::fw::CommandReply> call(const std::string& cmd, const json& payload) {
    // Shared, so the reply callback keeps promise and counter alive even if it fires after this
    // call has given up waiting.
    auto answer = std::make_shared<std::promise<zl::fw::CommandReply>>();
    auto answers = std::make_shared<std::atomic<int>>(0);
    auto future = answer->get_future();
    json msg = {{"cmd", cmd}, {"payload", payload}, {"key", key}};
    app->handle_invoke({msg.dump(), "zandor://localhost/zandor-lab/index.html", "main", "main"},
                       [answer, answers](zl::fw::CommandReply r) {
                         // Only the first reply sets the promise, since a second set_value would
                         // throw; every reply is counted.
                         if (answers->fetch_add(1) == 0) answer->set_value(std::move(r));
                       });
    // No answer within 20 s is reported as none.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
    auto r = future.get();
    // Exactly one reply must have been given by the time the first is read.
    EXPECT_EQ(answers->load(), 1) << cmd << " " << payload.dump();
    return r;
  }

  std::unique_ptr<zl::fw::App> app;
  std::string key;
};

TEST_F(ArgumentsTest, EveryCommandChecksItsArgumentsBeforeUse) {
  const auto table = commands_with_arguments();
  std::set<std::string> all;
  // All commands the config allows, plus five named here so they are covered even if the
  // permission list leaves them out.
  for (const auto& [cmd, grants] : app->config().permissions.allowed) all.insert(cmd);
  for (const char* cmd : {"lh_fetch", "plugin:folders|picked", "plugin:folders|open_writable",
                          "plugin:folders|close_writable", "plugin:folders|abort_writable"})
    all.insert(cmd);
  // Every table entry must be a real command, so a mistyped name cannot skip one silently.
  for (const auto& [cmd, spec] : table) ASSERT_TRUE(all.contains(cmd)) << cmd << " is not a command";

  std::size_t calls = 0;
  // Every call needs an answer; a refusal must carry a text, and a success is only accepted when
  // must_fail is false.
  auto expect_answer = [&](const std::string& cmd, const json& payload, bool must_fail) {
    ++calls;
    auto r = call(cmd, payload);
    ASSERT_TRUE(r) << cmd << " " << payload.dump() << ": no answer";
    if (!r->ok) {
      EXPECT_FALSE(r->error.empty()) << cmd << " " << payload.dump();
    } else {
      EXPECT_FALSE(must_fail) << cmd << " " << payload.dump() << " was taken";
    }
    // Tray commands must answer exactly "Command … not found"; any other command mentioning "not
    // found" means its handler was not reached.
    if (cmd.starts_with("plugin:tray|")) EXPECT_EQ(r->error, "Command " + cmd + " not found");
    else EXPECT_EQ(r->error.find("not found"), std::string::npos) << cmd << " " << payload.dump() << ": " << r->error;
  };

  for (const auto& cmd : all) {
    // Window and web-view commands also read an optional label.
    const bool takes_label = cmd.starts_with("plugin:window|") || cmd.starts_with("plugin:webview|");
    auto it = table.find(cmd);
    // True when any listed argument is required; such a command must refuse every non-object
    // payload and the empty object too.
    const bool has_required =
        it != table.end() && std::any_of(it->second.args.begin(), it->second.args.end(), [](auto& a) { return a.second.required; });
    // Arguments that are no object at all.
    for (const json& payload : {json(nullptr), json::array(), json("x"), json(7), json(true), json::object()})
      expect_answer(cmd, payload, has_required);
    if (takes_label)
      for (const json& label : WRONG.at("text")) expect_answer(cmd, {{"label", label}}, false);
    if (it == table.end()) continue;
    // From arguments of the right types, one argument at a time: left out, null, or of each wrong type.
    for (const auto& [name, arg] : it->second.args) {
      json without = it->second.valid;
      without.erase(name);
      // Left out or null must be refused exactly when the argument is required.
      expect_answer(cmd, without, arg.required);
      json null_one = it->second.valid;
      null_one[name] = nullptr;
      expect_answer(cmd, null_one, arg.required);
      for (const json& bad : WRONG.at(arg.kind)) {
        json wrong = it->second.valid;
        wrong[name] = bad;
        // A wrong type must be refused when typed is true; otherwise it counts as absent and may
        // succeed.
        expect_answer(cmd, wrong, arg.typed);
      }
    }
  }
  // Every command gets six non-object calls, so more than six times the count shows the
  // per-argument probes ran as well.
  EXPECT_GT(calls, all.size() * 6);
}

TEST_F(ArgumentsTest, RefusalsNameTheArgument) {
  struct Case {
    std::string cmd;
    json args;
    std::string error;
  };
  // 4294967297 is one past the u32 maximum; plugin:app|version reads no arguments and so takes an
  // array, while plugin:path|normalize refuses it.
  const std::vector<Case> cases = {
      {"plugin:window|monitor_from_point", {{"x", 1}}, "missing argument y"},
      {"plugin:window|monitor_from_point", json::object(), "missing argument x"},
      {"plugin:window|monitor_from_point", {{"x", "1"}, {"y", 2}}, "invalid argument x: expected a number, got string"},
      {"plugin:window|title", {{"label", 5}}, "invalid argument label: expected a string, got number"},
      {"plugin:image|size", {{"rid", 4294967297ull}}, "invalid argument rid: expected an integer from 0 to 4294967295, got number"},
      {"plugin:image|new", {{"rgba", {1, 300}}, {"width", 1}, {"height", 1}},
       "invalid argument rgba: expected a list of byte values, got a list holding 300"},
      {"plugin:path|basename", {{"path", "/a/b.c"}, {"ext", 5}}, "invalid argument ext: expected a string, got number"},
      {"plugin:path|join", {{"paths", {"a", 1}}}, "invalid argument paths: expected a list of strings, got a list holding number"},
      {"plugin:event|emit_to", {{"event", "e"}, {"target", {{"label", 1}}}},
       "invalid argument target: invalid argument label: expected a string, got number"},
      {"plugin:app|version", json::array(), ""},
      {"plugin:path|normalize", json::array(), "invalid arguments: expected an object, got array"},
  };
  for (const auto& c : cases) {
    auto r = call(c.cmd, c.args);
    ASSERT_TRUE(r) << c.cmd;
    // An empty expected text means the call must succeed.
    if (c.error.empty()) {
      EXPECT_TRUE(r->ok) << c.cmd << ": " << r->error;
    } else {
      EXPECT_FALSE(r->ok) << c.cmd << " " << c.args.dump();
      EXPECT_EQ(r->error, c.error) << c.cmd << " " << c.args.dump();
    }
  }
}

}  // namespace

// A page can send texts of many megabytes: where a path or a name is expected they are refused
// by their length before any work is done with them, and no answer repeats more than a short
// cut of what the page sent.
TEST_F(ArgumentsTest, HugeTextsAreRefusedWherePathsOrNamesAreExpectedAndNeverEchoedWhole) {
  // 8388608 bytes of x; the leading slash makes huge_path 8388609, the figure in the expected
  // texts.
  const std::string huge(8u << 20, 'x');
  const std::string huge_path = "/" + huge;
  // Fetch URLs start with this prefix, so those calls pass the URL check and reach the method and
  // header checks.
  const std::string members = std::string(zl::proxy::MEMBERS_URL_PREFIX);
  struct Case {
    std::string cmd;
    json args;
    std::string error;  // the whole answer, or (ending in "*") how it begins
  };
  // Join counts the parts' bytes without separators: "/a" plus huge is 8388610, and 3000 parts of
  // "ab" are 6000.
  const std::vector<Case> cases = {
      {"plugin:path|normalize", {{"path", huge_path}}, "invalid argument path: longer than 4096 bytes (8388609)"},
      {"plugin:path|join", {{"paths", {"/a", huge}}}, "invalid argument paths: longer than 4096 bytes together (8388610)"},
      // Many short parts make one long path too.
      {"plugin:path|resolve", {{"paths", std::vector<std::string>(3000, "ab")}},
       "invalid argument paths: longer than 4096 bytes together (6000)"},
      {"plugin:path|basename", {{"path", "/a/b.c"}, {"ext", huge}}, "invalid argument ext: longer than 255 bytes (8388608)"},
      {"plugin:path|resolve_directory", {{"directory", 1}, {"path", huge}},
       "invalid argument path: longer than 4096 bytes (8388608)"},
      {"plugin:image|from_path", {{"path", huge_path}}, "invalid argument path: longer than 4096 bytes (8388609)"},
      {"plugin:opener|reveal_item_in_dir", {{"paths", {huge_path}}},
       "invalid argument paths: longer than 4096 bytes together (8388609)"},
      {"plugin:event|listen", {{"event", huge}, {"handler", 1}}, "invalid argument event: longer than 255 bytes (8388608)"},
      {"plugin:event|emit_to", {{"event", "e"}, {"target", huge}}, "invalid argument target: longer than 255 bytes (8388608)"},
      {"plugin:window|title", {{"label", huge}}, "invalid argument label: longer than 255 bytes (8388608)"},
      {huge, json::object(), "invalid page-to-native call: command name longer than 255 bytes"},
      // Texts that are no path or name are not bounded, but never come back whole.
      {"plugin:opener|open_external_url", {{"url", "ftp://" + huge}}, "Not allowed to open url ftp://xxx*"},
      {"lh_fetch", {{"url", members}, {"method", "GET"}, {"headers", huge}},
       "invalid args `headers` for command `lh_fetch`: invalid type: string \"xxx*"},
      {"lh_fetch", {{"url", members + "x"}, {"method", "G T" + huge}}, "invalid HTTP method 'G Txxx*"},
      {"lh_fetch", {{"url", members + "x"}, {"method", "GET"}, {"headers", {{"x-h", "\x01" + huge}}}},
       "Bad Header: invalid header 'x-h: \x01xxx*"},
      {"lh_fetch", {{"url", members + huge}, {"method", "GET"}}, "Bad URL*"},
  };
  for (const auto& c : cases) {
    // Only the first 40 bytes of the command name go into messages, since one case's name is the 8
    // MiB text.
    const std::string what = c.cmd.substr(0, 40);
    auto r = call(c.cmd, c.args);
    ASSERT_TRUE(r) << what;
    ASSERT_FALSE(r->ok) << what;
    // Any refusal stays below twice the excerpt cap plus 200 bytes, room for two excerpts and
    // their surrounding words.
    EXPECT_LT(r->error.size(), 2 * zl::fw::MAX_EXCERPT_BYTES + 200) << what;
    // A trailing "*" means only the start must match; if the answer still echoes a run of x's, it
    // must be cut and carry the ellipsis and byte count that excerpt adds.
    if (c.error.ends_with('*')) {
      EXPECT_TRUE(r->error.starts_with(c.error.substr(0, c.error.size() - 1))) << what << ": " << r->error.substr(0, 300);
      if (r->error.find("xxxx") != std::string::npos) {
        EXPECT_NE(r->error.find("… ("), std::string::npos) << what;
      }
    } else {
      EXPECT_EQ(r->error, c.error) << what;
    }
  }
}

TEST(Excerpt, ShortTextsStayWholeLongOnesAreCutAtACharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string shown;
  };
  // "äöü" is 6 bytes and 3 falls inside "ö", so only the 2 bytes of "ä" are kept; a text of
  // exactly max bytes stays whole.
  const std::vector<Case> cases = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd… (5 bytes)"},
      {"abcä", 4, "abc… (5 bytes)"},  // "ä" is two bytes: not cut in half
      {"äöü", 3, "ä… (6 bytes)"},
  };
  // The count in parentheses is always the original length in bytes, not the kept length.
  for (const auto& c : cases) EXPECT_EQ(zl::fw::excerpt(c.text, c.max), c.shown) << c.text;
}
