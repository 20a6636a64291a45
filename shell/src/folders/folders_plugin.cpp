#include "folders/folders_plugin.hpp"

#include <map>
#include <span>

#include "folders/chooser_marker.hpp"
#include "folders/folder_session.hpp"
#include "folders/listing.hpp"
#include "folders/remembered_folders.hpp"
#include "framework/app.hpp"
#include "framework/app_origin.hpp"
#include "framework/task_pool.hpp"

namespace zl::folders {

std::span<const std::uint8_t> folder_picker_script();  // folder_picker.js, embedded

namespace {

// The directory input has no picker id of its own; its folder is remembered under this key.
constexpr const char* kDirectoryInputKey = "directory-input";

std::string folder_name(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

fw::SchemeResponse text_response(int status, const std::string& text) {
  return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, {text.begin(), text.end()}};
}

class FoldersPlugin final : public fw::Plugin {
 public:
  std::string name() const override { return "folders"; }
  bool own_pages_only() const override { return true; }
  std::string page_script() const override {
    auto bytes = folder_picker_script();
    return {bytes.begin(), bytes.end()};
  }

  std::optional<std::string> initialize(fw::App& app, const nlohmann::json&) override {
    app_ = &app;
    remembered_ = std::make_unique<RememberedFolders>(app.data_dir() + "/picker-folders.json");
    app.platform().set_file_chooser_handler([this](fw::FileChooserRequest& r) { return on_chooser(r); });
    app.platform().set_body_handler(
        [this](const fw::BodyRequest& r, const std::function<fw::BodyReader()>& take_body,
               std::function<void(fw::SchemeResponse)> respond) { return on_body(r, take_body, std::move(respond)); });
    return std::nullopt;
  }

  bool handle(fw::App&, const std::string& command, fw::CommandCall& call, const std::string&) override {
    auto text_arg = [&](const char* key) {
      auto& a = call.args;
      return a.is_object() && a.contains(key) && a[key].is_string() ? a[key].get<std::string>() : std::string();
    };
    if (command == "picked") {
      auto it = answers_.find(text_arg("nonce"));
      if (it == answers_.end()) {
        call.resolver(fw::CommandReply::failure("no folder choice is waiting"));
      } else {
        call.resolver(fw::CommandReply::success(std::move(it->second)));
        answers_.erase(it);
      }
      return true;
    }
    if (command == "open_writable") {
      auto opened = session_.open_writer(text_arg("handle"), text_arg("name"));
      call.resolver(opened.id.empty() ? fw::CommandReply::failure(opened.error)
                                      : fw::CommandReply::success({{"writer", opened.id}}));
      return true;
    }
    if (command == "close_writable" || command == "abort_writable") {
      // Off the main thread: a body still being written holds the file until it is done.
      fw::blocking_pool().spawn([this, commit = command == "close_writable", writer = text_arg("writer"),
                                 resolver = std::move(call.resolver)] {
        if (!commit) {
          session_.discard(writer);
          return resolver(fw::CommandReply::success(nullptr));
        }
        auto err = session_.commit(writer);
        resolver(err ? fw::CommandReply::failure(*err) : fw::CommandReply::success(nullptr));
      });
      return true;
    }
    return false;
  }

 private:
  bool on_chooser(fw::FileChooserRequest& r) {
    if (!fw::is_app_origin_url(r.page_url)) return false;
    auto pick = parse_chooser_marker(r.mime_types);
    if (!pick) return false;
    const std::string key = pick->kind == PickKind::DirectoryInput ? kDirectoryInputKey : pick->id;
    fw::FolderQuestion question{r.window_label,
                                pick->kind == PickKind::ReadWrite ? "Zielordner wählen" : "Ordner wählen", key,
                                remembered_->last(key)};
    app_->platform().choose_folder(
        question, [this, pick = *pick, key, select = r.select, cancel = r.cancel](std::optional<std::string> path) {
          if (!path) {
            if (pick.kind != PickKind::DirectoryInput) answers_[pick.nonce] = {{"cancelled", true}};
            return cancel();
          }
          remembered_->remember(key, *path);
          // The web view's own walk of a chosen folder follows link loops without end, so the
          // directory input gets the files of the same listing.
          if (pick.kind == PickKind::DirectoryInput) return list_for_page(*path, {}, select, cancel);
          if (pick.kind == PickKind::ReadWrite) {
            auto target = session_.add_target(*path);
            answers_[pick.nonce] = target.id.empty() ? nlohmann::json{{"error", target.error}}
                                                     : nlohmann::json{{"name", folder_name(*path)}, {"handle", target.id}};
            return cancel();
          }
          list_for_page(*path, pick.nonce, select, cancel);
        });
    return true;
  }

  // The listing runs on a worker; the page gets the files through its file-chooser request,
  // in listing order, and their places in the folder through the answer it collects.
  void list_for_page(std::string path, std::string nonce, std::function<void(const std::vector<std::string>&)> select,
                     std::function<void()> cancel) {
    fw::blocking_pool().spawn([this, path = std::move(path), nonce = std::move(nonce), select, cancel] {
      auto files = list_files(path);
      app_->platform().post_to_main([this, path, nonce, select, cancel, files = std::move(files)] {
        nlohmann::json entries = nlohmann::json::array();
        std::vector<std::string> paths;
        for (const auto& f : files) {
          entries.push_back(f.relative);
          paths.push_back(f.path);
        }
        if (!nonce.empty()) answers_[nonce] = {{"name", folder_name(path)}, {"entries", std::move(entries)}};
        if (paths.empty()) cancel();
        else select(paths);
      });
    });
  }

  bool on_body(const fw::BodyRequest& r, const std::function<fw::BodyReader()>& take_body,
               std::function<void(fw::SchemeResponse)> respond) {
    const std::string prefix = std::string(fw::APP_ORIGIN) + WRITE_PATH;
    if (r.method != "POST" || !r.url.starts_with(prefix)) return false;
    const std::string writer = r.url.substr(prefix.size());
    if (!fw::is_app_origin_url(r.page_url) || !session_.has_writer(writer)) {
      respond(text_response(404, "this file is closed"));
      return true;
    }
    fw::blocking_pool().spawn([this, writer, body = take_body(), respond = std::move(respond)] {
      auto err = session_.append(writer, body);
      respond(err ? text_response(500, *err) : fw::SchemeResponse{204, {}, {}});
    });
    return true;
  }

  fw::App* app_ = nullptr;
  std::unique_ptr<RememberedFolders> remembered_;
  FolderSession session_;
  std::map<std::string, nlohmann::json> answers_;  // by nonce, main thread only
};

}  // namespace

std::unique_ptr<fw::Plugin> make_folders_plugin() { return std::make_unique<FoldersPlugin>(); }

}  // namespace zl::folders
