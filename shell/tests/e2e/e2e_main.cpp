// The program as the end-to-end tests run it: the same start-up with a test site in its
// store, `lh_fetch` pointed at the tests' own loopback server (ZL_E2E_UPSTREAM, an
// origin such as http://127.0.0.1:1234) instead of the members' service, and, with
// ZL_E2E_FOLDERS, the folder chooser answered from that JSON file instead of a dialog.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/shell_main.hpp"
#include "framework/fatal.hpp"
#include "framework/task_pool.hpp"
#include "platform/gtk/gtk_platform.hpp"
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
  zl::fw::blocking_pool().spawn([call = std::move(call), loopback]() mutable {
    zl::proxy::lh_fetch(std::move(call), loopback);
  });
  return true;
}

// The file maps a picker id to the folder to answer with (no entry or null: cancelled) and
// is read at every question, so a test can change it between steps. Each question is added
// to its "asked" list as {id, start}.
void answer_from_file(const std::string& file, const zl::fw::FolderQuestion& q, zl::fw::FolderAnswer done) {
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (!doc.is_object()) doc = nlohmann::json::object();
  doc["asked"].push_back({{"id", q.picker_id}, {"start", q.start_folder}});
  std::ofstream(file, std::ios::trunc) << doc.dump();
  const auto& answers = doc["answers"];
  if (answers.is_object() && answers.contains(q.picker_id) && answers[q.picker_id].is_string())
    return done(answers[q.picker_id].get<std::string>());
  done(std::nullopt);
}

}  // namespace

int main(int argc, char** argv) {
  zl::fw::name_current_thread("main");
  auto platform = std::make_unique<zl::gtk::GtkPlatform>();
  if (const char* folders = std::getenv("ZL_E2E_FOLDERS"))
    platform->answer_folder_questions_with(
        [file = std::string(folders)](const zl::fw::FolderQuestion& q, zl::fw::FolderAnswer done) {
          answer_from_file(file, q, std::move(done));
        });
  zl::app::shell_main(std::vector<std::string>(argv, argv + argc), std::move(platform), &loopback_commands);
}
