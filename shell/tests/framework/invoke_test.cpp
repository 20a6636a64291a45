// The page-to-native road: key, origin, permission, plugin or application command.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "framework/app.hpp"
#include "framework/app_origin.hpp"
#include "framework/call_script.hpp"
#include "framework/core_plugins.hpp"
#include "window/main_window.hpp"
#include "fake_platform.hpp"

namespace {

using zl::fw::CommandCall;
using zl::fw::CommandReply;

// Counts how often the application handler ran. Tests reset it before use.
int app_command_calls = 0;
// Handles only "lh_fetch" and returns false for any other name, so other commands count as not
// handled here. The arguments come back under "echo".
bool fake_dispatch(CommandCall& call) {
  if (call.name != "lh_fetch") return false;
  ++app_command_calls;
  call.resolver(CommandReply::success({{"echo", call.args}}));
  return true;
}

class InvokeTest : public testing::Test {
 protected:
  // The app gets the opener plugin, the application handler and the fake platform. It then creates
  // the main window, which the window and event tests need.
  void SetUp() override {
    auto platform = std::make_unique<zl::test::FakePlatform>();
    fake = platform.get();
    zl::fw::AppBuilder builder;
    key = builder.invoke_key();
    builder.plugin(zl::fw::make_opener_plugin()).invoke_handler(&fake_dispatch).platform(std::move(platform));
    auto built = builder.build(zl::config::build_config(zl::assets::embedded_asset_store()), {});
    ASSERT_TRUE(built.app) << built.error;
    app = std::move(built.app);
    // `create_main_window` gives no value on success.
    ASSERT_FALSE(zl::window::create_main_window(*app).has_value());
  }

  CommandReply call(const std::string& cmd, nlohmann::json payload, std::string page = "zandor://localhost/zandor-lab/index.html",
                    std::string key_override = "", std::string window = "main") {
    // An empty `key_override` falls back to the fixture's key, so an empty key cannot be sent
    // through this helper.
    nlohmann::json msg = {{"cmd", cmd}, {"payload", payload}, {"key", key_override.empty() ? key : key_override}};
    return reply_to(msg.dump(), page, window).value_or(CommandReply::failure("no reply"));
  }

  // The one answer to a message, from whichever thread gives it.
  std::optional<CommandReply> reply_to(const std::string& json, const std::string& page, const std::string& window = "main") {
    // Shared so a late resolver still finds a live promise after the wait times out.
    auto answer = std::make_shared<std::promise<CommandReply>>();
    auto answers = std::make_shared<std::atomic<int>>(0);
    auto future = answer->get_future();
    app->handle_invoke({json, page, window, window}, [answer, answers](CommandReply r) {
      // Only the first answer sets the promise, since a second `set_value` would throw. The
      // counter still records every answer.
      if (answers->fetch_add(1) == 0) answer->set_value(std::move(r));
    });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
    CommandReply r = future.get();
    // Exactly one answer per message.
    EXPECT_EQ(answers->load(), 1) << json;
    return r;
  }

  zl::test::FakePlatform* fake = nullptr;
  std::unique_ptr<zl::fw::App> app;
  std::string key;
};

TEST_F(InvokeTest, AnswersAndRefusesAsTheCapabilitySays) {
  struct Case {
    std::string cmd;
    bool ok;
    nlohmann::json value;
    std::string error;
  };
  // `is_maximized` is true because the main window is configured maximized.
  const std::vector<Case> cases = {
      {"plugin:app|version", true, "1.0.0", ""},
      {"plugin:app|name", true, "Zandor Lab", ""},
      {"plugin:app|identifier", true, "de.orvelle.zandorlab", ""},
      {"plugin:window|title", true, "Zandor Lab", ""},
      {"plugin:window|is_maximized", true, true, ""},
      {"plugin:window|close", false, nullptr, "Command plugin:window|close not allowed by ACL"},
      {"plugin:window|set_title", false, nullptr, "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:app|exit", false, nullptr, "Command plugin:app|exit not allowed by ACL"},
      {"plugin:opener|open_path", false, nullptr, "Command plugin:opener|open_path not allowed by ACL"},
      {"nothing_here", false, nullptr, "Command nothing_here not found"},
  };
  for (const auto& c : cases) {
    auto r = call(c.cmd, nlohmann::json::object());
    EXPECT_EQ(r.ok, c.ok) << c.cmd << ": " << r.error;
    if (c.ok) EXPECT_EQ(r.value, c.value) << c.cmd;
    else EXPECT_EQ(r.error, c.error) << c.cmd;
  }
  // The refused `set_title` left the title as it was.
  EXPECT_EQ(fake->windows["main"]->spec.title, "Zandor Lab");  // refused calls changed nothing
}

TEST_F(InvokeTest, ApplicationCommandsSkipTheTableButNotTheKeyOrOrigin) {
  app_command_calls = 0;
  auto ok = call("lh_fetch", {{"url", "x"}});
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.value["echo"]["url"], "x");

  // A wrong key is refused with its own error before any command runs.
  EXPECT_EQ(call("lh_fetch", {}, "zandor://localhost/", "wrong-key").error, "invalid invoke key");
  // Pages that are not the application's own reach nothing, not even application commands.
  for (const char* page : {"http://localhost:8080/", "data:text/html,x", "https://example.com/", "zandor://localhost.evil/",
                           "zandor://localhostx/"}) {
    auto r = call("lh_fetch", {}, page);
    EXPECT_FALSE(r.ok) << page;
    EXPECT_EQ(r.error, "Command lh_fetch not allowed by ACL") << page;
    EXPECT_FALSE(call("plugin:app|version", {}, page).ok) << page;
  }
  // Only the first call above reached the application handler.
  EXPECT_EQ(app_command_calls, 1);
}

TEST_F(InvokeTest, OpenerChecksItsUrlScope) {
  EXPECT_TRUE(call("plugin:opener|open_external_url", {{"url", "https://example.com/a?b=1"}}).ok);
  EXPECT_EQ(call("plugin:opener|open_external_url", {{"url", "ftp://example.com/"}}).error,
            "Not allowed to open url ftp://example.com/");
  // Scheme matching is case-sensitive here: upper-case HTTPS is refused.
  EXPECT_EQ(call("plugin:opener|open_external_url", {{"url", "HTTPS://example.com/"}}).error,
            "Not allowed to open url HTTPS://example.com/");
  // Refused URLs never reached the platform.
  EXPECT_EQ(fake->opened, std::vector<std::string>{"https://example.com/a?b=1"});
}

TEST_F(InvokeTest, MalformedMessagesAreRefused) {
  CommandReply got = CommandReply::success(nullptr);
  // `got` is read right after `handle_invoke`, so a malformed message is refused before the call
  // returns.
  app->handle_invoke({"not json", "zandor://localhost/", "main", "main"}, [&](CommandReply r) { got = r; });
  EXPECT_FALSE(got.ok);
  app->handle_invoke({R"({"cmd": 5})", "zandor://localhost/", "main", "main"}, [&](CommandReply r) { got = r; });
  EXPECT_FALSE(got.ok);
}

TEST_F(InvokeTest, ArgumentsNestedTooDeeplyAreRefusedUnparsed) {
  const std::string too_deep = "invalid arguments: nested more than 256 levels deep";
  auto arrays = [](std::size_t levels, const std::string& inner) {
    // `levels` arrays around `inner`: 255 arrays plus one object make 256 levels.
    return std::string(levels, '[') + inner + std::string(levels, ']');
  };
  // The 1000 brackets sit inside a JSON string, so they add no depth.
  const std::string brackets_in_text = "\"[[{\\\"" + std::string(1000, '[') + "\"";  // "[[{\"[[[…"
  struct Case {
    std::string name;
    std::string payload;  // JSON text of the arguments
    std::string error;    // empty: the command gets the arguments
  };
  const std::vector<Case> cases = {
      {"256 levels", arrays(255, "{\"a\":1}"), ""},
      {"257 levels", arrays(256, "{\"a\":1}"), too_deep},
      {"100,000 levels", arrays(100000, "1"), too_deep},
      {"100,000 levels never closed", std::string(100000, '{'), too_deep},
      {"brackets inside a string", "{\"s\":" + brackets_in_text + "}", ""},
  };
  for (const auto& c : cases) {
    app_command_calls = 0;
    const std::string msg = R"({"cmd":"lh_fetch","key":")" + key + R"(","payload":)" + c.payload + "}";
    CommandReply got = CommandReply::failure("no reply");
    // The answer is expected before `handle_invoke` returns, as `got` is checked right after.
    app->handle_invoke({msg, "zandor://localhost/", "main", "main"}, [&](CommandReply r) { got = std::move(r); });
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok) << c.name << ": " << got.error;
      EXPECT_EQ(got.value["echo"], nlohmann::json::parse(c.payload)) << c.name;
    } else {
      EXPECT_EQ(got.error, c.error) << c.name;
      // The refusal happens before dispatch, so the handler never ran.
      EXPECT_EQ(app_command_calls, 0) << c.name;
    }
  }
}

TEST_F(InvokeTest, MainWindowIsMadeAsConfigured) {
  const auto& spec = fake->windows.at("main")->spec;
  EXPECT_EQ(spec.url, "zandor://localhost/");
  EXPECT_EQ(spec.inner_size.width, 1440);
  EXPECT_EQ(spec.inner_size.height, 900);
  EXPECT_EQ(spec.min_inner_size.width, 960);
  EXPECT_EQ(spec.min_inner_size.height, 600);
  EXPECT_TRUE(spec.maximized);
  EXPECT_EQ(spec.background.r, 28);
  EXPECT_EQ(spec.background.g, 28);
  EXPECT_EQ(spec.background.b, 30);
  // The call entry comes first and only on the application's own pages; the page scripts follow.
  ASSERT_GE(spec.scripts.size(), 3u);
  // The first script is limited to the app's own pages and carries the invoke key.
  EXPECT_TRUE(spec.scripts[0].app_origin_only);
  EXPECT_NE(spec.scripts[0].source.find(key), std::string::npos);
  EXPECT_FALSE(spec.scripts.back().app_origin_only);
  EXPECT_TRUE(spec.icon.has_value());
}

TEST_F(InvokeTest, EveryAllowedCommandAnswersWithAValueOrAClearError) {
  // No allowed command may hang or claim a success it did not have; "not found" only for the
  // tray, which has no plugin here.
  for (const auto& [key, grants] : app->config().permissions.allowed) {
    // `this->key` is the invoke key; the loop's `key` is the command name.
    nlohmann::json msg = {{"cmd", key}, {"payload", nlohmann::json::object()}, {"key", this->key}};
    auto answer = reply_to(msg.dump(), "zandor://localhost/");
    ASSERT_TRUE(answer) << key;
    CommandReply r = std::move(*answer);
    if (!r.ok) {
      EXPECT_FALSE(r.error.empty()) << key;
    }
    if (key.starts_with("plugin:tray|")) {
      EXPECT_EQ(r.error, "Command " + key + " not found");
    } else {
      EXPECT_EQ(r.error.find("not found"), std::string::npos) << key << ": " << r.error;
    }
  }
}

TEST_F(InvokeTest, PluginCommandsDoTheirWork) {
  struct Case {
    std::string cmd;
    nlohmann::json args;
    nlohmann::json expected;  // a value, or {"error": text}
  };
  // `join` and `normalize` resolve ".." and "."; `extname` returns only the last extension,
  // without its dot.
  const std::vector<Case> cases = {
      {"plugin:path|join", {{"paths", {"/a", "b/../c", "d"}}}, "/a/c/d"},
      {"plugin:path|normalize", {{"path", "/a/./b//c/.."}}, "/a/b"},
      {"plugin:path|basename", {{"path", "/x/photo.jpg"}, {"ext", ".jpg"}}, "photo"},
      {"plugin:path|extname", {{"path", "/x/photo.tar.gz"}}, "gz"},
      {"plugin:path|dirname", {{"path", "/x/y/photo.jpg"}}, "/x/y"},
      {"plugin:path|is_absolute", {{"path", "rel/x"}}, false},
      {"plugin:path|join", {{"paths", "not a list"}}, {{"error", "invalid argument paths: expected a list of strings, got string"}}},
      {"plugin:window|monitor_from_point", {{"x", 10}, {"y", 10}},
       {{"name", "fake"}, {"size", {{"width", 1920}, {"height", 1080}}}, {"position", {{"x", 0}, {"y", 0}}}, {"scaleFactor", 1.0}}},
      {"plugin:window|monitor_from_point", {{"x", -10}, {"y", 10}}, nullptr},
      {"plugin:window|cursor_position", {}, {{"x", 5}, {"y", 6}}},
      {"plugin:window|get_all_windows", {}, {"main"}},
      {"plugin:window|scene_identifier", {}, {{"error", "scene_identifier is not available on this platform"}}},
      {"plugin:menu|new", {}, {{"error", "plugin:menu|new is not available on this platform"}}},
      {"plugin:image|new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}},
       {{"error", "rgba length does not match width × height × 4"}}},
      {"plugin:image|from_bytes", {{"bytes", {1, 2, 3}}}, {{"error", "the bytes are not an image this platform can decode"}}},
      {"plugin:image|size", {{"rid", 999}}, {{"error", "no image with this resource id"}}},
      {"plugin:event|listen", {{"event", "bad name!"}}, {{"error", "invalid event name"}}},
  };
  for (const auto& c : cases) {
    auto r = call(c.cmd, c.args);
    if (c.expected.is_object() && c.expected.contains("error")) {
      EXPECT_FALSE(r.ok) << c.cmd;
      EXPECT_EQ(r.error, c.expected["error"]) << c.cmd;
    } else {
      EXPECT_TRUE(r.ok) << c.cmd << ": " << r.error;
      EXPECT_EQ(r.value, c.expected) << c.cmd;
    }
  }
}

TEST_F(InvokeTest, ImagesLiveUntilClosed) {
  auto rid = call("plugin:image|new", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
  ASSERT_TRUE(rid.ok) << rid.error;
  EXPECT_EQ(call("plugin:image|size", {{"rid", rid.value}}).value, (nlohmann::json{{"width", 2}, {"height", 1}}));
  auto pixels = call("plugin:image|rgba", {{"rid", rid.value}});
  ASSERT_TRUE(pixels.bytes);
  EXPECT_EQ(*pixels.bytes, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // `reply_text` gives the text form the page's entry receives for a byte reply.
  EXPECT_EQ(zl::fw::reply_text(pixels), "bAQIDBAUGBwg=");  // as the page's entry receives it
  EXPECT_TRUE(call("plugin:resources|close", {{"rid", rid.value}}).ok);
  EXPECT_FALSE(call("plugin:image|size", {{"rid", rid.value}}).ok);
  // A second close of the same id fails, just as `size` does once the image is closed.
  EXPECT_FALSE(call("plugin:resources|close", {{"rid", rid.value}}).ok);
}

TEST_F(InvokeTest, EmittedEventsReachListeningWindowsOnly) {
  auto& scripts = fake->windows.at("main")->scripts;
  EXPECT_TRUE(call("plugin:event|emit", {{"event", "zl-ping"}, {"payload", 1}}).ok);
  // Emitting with no listener runs no script in any window.
  EXPECT_TRUE(scripts.empty());  // nobody listens yet
  auto id = call("plugin:event|listen", {{"event", "zl-ping"}, {"handler", 7}});
  ASSERT_TRUE(id.ok);
  EXPECT_TRUE(call("plugin:event|emit", {{"event", "zl-ping"}, {"payload", {{"a", "</script>"}}}}).ok);
  ASSERT_EQ(scripts.size(), 1u);
  // The payload is written as JSON into the event's `detail`.
  EXPECT_NE(scripts[0].find(R"(new CustomEvent("zl-ping", {detail: {"a":"</script>"}}))"), std::string::npos) << scripts[0];
  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "zl-ping"}, {"eventId", id.value}}).ok);
  EXPECT_TRUE(call("plugin:event|emit", {{"event", "zl-ping"}}).ok);
  // After `unlisten`, emitting adds no further script.
  EXPECT_EQ(scripts.size(), 1u);
}

TEST(CallScript, CarriesTheKeyAsAJsonString) {
  // The key contains a quote, angle brackets and an ampersand, so its placement as a string
  // literal can be checked.
  auto s = zl::fw::render_call_script("a\"b<c>d&e");
  EXPECT_NE(s.find(R"("a\"b<c>d&e")"), std::string::npos);
  // No '@' may remain in the rendered script, which means every marker in it was filled in.
  EXPECT_NE(s.find(R"("zandor://localhost")"), std::string::npos);  EXPECT_EQ(s.find('@'), std::string::npos) << "every marker is filled in";
}

}  // namespace
