// The program as the end-to-end tests run it: the same start-up with a test site in its
// store, `lh_fetch` pointed at the tests' own loopback server (ZL_E2E_UPSTREAM, an
// origin such as http://127.0.0.1:1234) instead of the members' service, and, with
// ZL_E2E_FOLDERS, the folder chooser and plain file inputs answered from that JSON file
// instead of a dialog.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "app/shell_main.hpp"
#include "framework/fatal.hpp"
#include "framework/task_pool.hpp"
#include "platform/gtk/gtk_platform.hpp"
#include "proxy/proxy.hpp"

namespace {

bool loopback_commands(zl::fw::CommandCall& call) {
  if (call.name == zl::proxy::CANCEL_COMMAND) return zl::proxy::dispatch_command(call);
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

nlohmann::json read_answers(const std::string& file) {
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  return doc.is_object() ? doc : nlohmann::json::object();
}

// The file maps a picker id to the folder to answer with (no entry or null: cancelled) and
// is read at every question, so a test can change it between steps. Each question is added
// to its "asked" list as {id, start}.
void answer_from_file(const std::string& file, const zl::fw::FolderQuestion& q, zl::fw::FolderAnswer done) {
  auto doc = read_answers(file);
  doc["asked"].push_back({{"id", q.picker_id}, {"start", q.start_folder}});
  std::ofstream(file, std::ios::trunc) << doc.dump();
  const auto& answers = doc["answers"];
  if (answers.is_object() && answers.contains(q.picker_id) && answers[q.picker_id].is_string())
    return done(answers[q.picker_id].get<std::string>());
  done(std::nullopt);
}

// A plain file input gets the list of files under "file-input"; without one the platform's
// dialog opens as usual.
bool files_from_file(const std::string& file, zl::fw::FileChooserRequest& r) {
  auto doc = read_answers(file);
  const auto& answers = doc["answers"];
  if (!answers.is_object() || !answers.contains("file-input") || !answers["file-input"].is_array()) return false;
  std::vector<std::string> paths;
  for (const auto& p : answers["file-input"])
    if (p.is_string()) paths.push_back(p.get<std::string>());
  // Said on the standard error, so that a test whose file input never hears back can tell
  // whether the window was asked at all.
  std::string types;
  for (const auto& t : r.mime_types) types += (types.empty() ? "" : ",") + t;
  std::fprintf(stderr, "e2e: a file input asked (%s); answered with %zu files\n", types.c_str(), paths.size());
  if (paths.empty()) r.cancel();
  else r.select(paths);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zl::fw::name_current_thread("main");
  auto platform = std::make_unique<zl::gtk::GtkPlatform>();
  if (const char* folders = std::getenv("ZL_E2E_FOLDERS")) {
    platform->answer_folder_questions_with(
        [file = std::string(folders)](const zl::fw::FolderQuestion& q, zl::fw::FolderAnswer done) {
          // "delay_ms": the answer comes that much later, as from a person at a dialog.
          const auto delay = read_answers(file)["delay_ms"];
          if (!delay.is_number_unsigned()) return answer_from_file(file, q, std::move(done));
          auto* later = new std::function<void()>([file, q, done = std::move(done)]() mutable {
            answer_from_file(file, q, std::move(done));
          });
          g_timeout_add(delay.get<unsigned>(), [](gpointer p) -> gboolean {
            std::unique_ptr<std::function<void()>> answer(static_cast<std::function<void()>*>(p));
            (*answer)();
            return G_SOURCE_REMOVE;
          }, later);
        });
    platform->answer_file_questions_with(
        [file = std::string(folders)](zl::fw::FileChooserRequest& r) { return files_from_file(file, r); });
  }
  zl::app::shell_main(std::vector<std::string>(argv, argv + argc), std::move(platform), &loopback_commands);
}
