#include "folders/folders_plugin.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <span>

#include "assets/utf8.hpp"
#include "folders/chooser_marker.hpp"
#include "folders/folder_session.hpp"
#include "folders/listing.hpp"
#include "folders/remembered_folders.hpp"
#include "folders/resume_folders.hpp"
#include "folders/write_lanes.hpp"
#include "framework/app.hpp"
#include "framework/app_origin.hpp"
#include "framework/task_pool.hpp"

namespace zl::folders {

std::span<const std::uint8_t> folder_picker_script();  // folder_picker.js, embedded

namespace {

// The directory input has no picker id of its own; its folder is remembered under this key.
constexpr const char* kDirectoryInputKey = "directory-input";
// Nonces a page announced and has not used yet; a page makes one per click on a picker.
constexpr std::size_t kMaxAnnounced = 16;
constexpr const char* kNoResumeInputText = "Kein Ordner zum Fortsetzen vorhanden";
constexpr const char* kNoResumeTargetText = "Kein Zielordner zum Fortsetzen vorhanden";

std::string folder_name(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

// What one window's current page has going on with its pickers (main thread only).
struct Page {
  unsigned generation = 0;             // counts the documents the window has shown
  std::deque<std::string> announced;   // nonces the page may put on a chooser's mark
  std::map<std::string, nlohmann::json> answers;  // by nonce, until the page collects them
};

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
    app.platform().set_page_end_handler([this](const std::string& label, fw::PageEnd how) { on_page_end(label, how); });
    return std::nullopt;
  }

  // Every call comes from the top-level document of the application's own origin (the only
  // one with the call entry) and acts for the window's current page alone.
  bool handle(fw::App&, const std::string& command, fw::CommandCall& call, const std::string& label) override {
    auto text_arg = [&](const char* key) {
      auto& a = call.args;
      return a.is_object() && a.contains(key) && a[key].is_string() ? a[key].get<std::string>() : std::string();
    };
    Page& page = pages_[label];
    const std::string owner = owner_of(label);
    if (command == "announce") {
      const std::string nonce = text_arg("nonce");
      if (!is_nonce(nonce)) {
        call.resolver(fw::CommandReply::failure("invalid nonce"));
        return true;
      }
      if (page.announced.size() == kMaxAnnounced) page.announced.pop_front();
      page.announced.push_back(nonce);
      call.resolver(fw::CommandReply::success(nullptr));
      return true;
    }
    if (command == "picked") {
      auto it = page.answers.find(text_arg("nonce"));
      if (it == page.answers.end()) {
        call.resolver(fw::CommandReply::failure("no folder choice is waiting"));
      } else {
        call.resolver(fw::CommandReply::success(std::move(it->second)));
        page.answers.erase(it);
      }
      return true;
    }
    // The folders kept from a document whose process was lost: their names, and the folder to
    // write into as a pick would give it.
    if (command == "resume_offer") {
      auto name_of = [&](FolderUse use) {
        auto path = resume_.kept(label, use);
        return path ? nlohmann::json(folder_name(*path)) : nlohmann::json(nullptr);
      };
      call.resolver(fw::CommandReply::success({{"input", name_of(FolderUse::Read)}, {"target", name_of(FolderUse::Write)}}));
      return true;
    }
    if (command == "resume_target") {
      auto path = resume_.take(label, FolderUse::Write);
      if (!path) {
        call.resolver(fw::CommandReply::failure(kNoResumeTargetText));
        return true;
      }
      auto target = session_.add_target(owner, *path);
      call.resolver(target.id.empty()
                        ? fw::CommandReply::failure(target.error)
                        : fw::CommandReply::success({{"name", folder_name(*path)}, {"handle", target.id}}));
      return true;
    }
    if (command == "open_writable") {
      auto opened = session_.open_writer(owner, text_arg("handle"), text_arg("name"));
      call.resolver(opened.id.empty() ? fw::CommandReply::failure(opened.error)
                                      : fw::CommandReply::success({{"writer", opened.id}}));
      return true;
    }
    if (command == "write") {
      if (!call.bytes) {
        call.resolver(fw::CommandReply::failure("write takes the file's bytes as a Uint8Array beside its arguments"));
        return true;
      }
      // Off the main thread, in the order the pieces came: the page keeps a second piece on its
      // way while the one before it is written.
      const std::string writer = text_arg("writer");
      lanes_.run(writer, [this, owner, writer, bytes = std::move(*call.bytes), resolver = std::move(call.resolver)] {
        auto err = session_.append(owner, writer,
                                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        resolver(err ? fw::CommandReply::failure(*err) : fw::CommandReply::success(nullptr));
      });
      return true;
    }
    if (command == "close_writable" || command == "abort_writable") {
      // After the pieces sent before it.
      const std::string writer = text_arg("writer");
      lanes_.run(writer, [this, owner, commit = command == "close_writable", writer,
                          resolver = std::move(call.resolver)] {
        auto err = commit ? session_.commit(owner, writer) : session_.discard(owner, writer);
        resolver(err ? fw::CommandReply::failure(*err) : fw::CommandReply::success(nullptr));
      });
      return true;
    }
    return false;
  }

 private:
  std::string owner_of(const std::string& label) { return label + "#" + std::to_string(pages_[label].generation); }

  // The window's page has ended: what it opened goes with it, and answers still on their way
  // to it reach nobody.
  void on_page_end(const std::string& label, fw::PageEnd how) {
    resume_.page_ended(label, how);
    const std::string owner = owner_of(label);
    Page& page = pages_[label];
    page.generation++;
    page.announced.clear();
    page.answers.clear();
    for (const auto& left : session_.close_page(owner)) std::fprintf(stderr, "Zandor Lab: %s\n", left.c_str());
  }

  bool on_chooser(fw::FileChooserRequest& r) {
    if (!fw::is_app_origin_url(r.page_url)) return false;
    auto pick = parse_chooser_marker(r.mime_types);
    if (!pick) return false;
    // Only a mark the page announced through its call entry opens the chooser; a frame that
    // copied a mark gets nothing.
    Page& page = pages_[r.window_label];
    auto announced = std::find(page.announced.begin(), page.announced.end(), pick->nonce);
    if (announced == page.announced.end()) {
      r.cancel();
      return true;
    }
    page.announced.erase(announced);
    if (pick->kind == PickKind::Resume) {
      // No chooser: the folder kept for this document, read as a pick reads it.
      auto path = resume_.take(r.window_label, FolderUse::Read);
      if (!path) {
        page.answers[pick->nonce] = {{"error", kNoResumeInputText}};
        r.cancel();
        return true;
      }
      list_for_page(r.window_label, page.generation, *path, pick->nonce, r.select, r.cancel);
      return true;
    }
    const std::string key = pick->kind == PickKind::DirectoryInput ? kDirectoryInputKey : pick->id;
    fw::FolderQuestion question{r.window_label,
                                pick->kind == PickKind::ReadWrite ? "Zielordner wählen" : "Ordner wählen", key,
                                remembered_->last(key)};
    app_->platform().choose_folder(
        question, [this, pick = *pick, key, label = r.window_label, generation = page.generation, select = r.select,
                   cancel = r.cancel](std::optional<std::string> path) {
          if (pages_[label].generation != generation) return cancel();  // the page has ended meanwhile
          auto& answers = pages_[label].answers;
          if (!path) {
            if (pick.kind != PickKind::DirectoryInput) answers[pick.nonce] = {{"cancelled", true}};
            return cancel();
          }
          remembered_->remember(key, *path);
          if (pick.kind == PickKind::ReadWrite) {
            auto target = session_.add_target(owner_of(label), *path);
            if (!target.id.empty()) resume_.chosen(label, FolderUse::Write, *path);
            answers[pick.nonce] = target.id.empty() ? nlohmann::json{{"error", target.error}}
                                                    : nlohmann::json{{"name", folder_name(*path)}, {"handle", target.id}};
            return cancel();
          }
          resume_.chosen(label, FolderUse::Read, *path);
          // The web view's own walk of a chosen folder follows links anywhere and without end,
          // so the directory input gets the files of the same listing.
          list_for_page(label, generation, *path, pick.kind == PickKind::DirectoryInput ? "" : pick.nonce, select,
                        cancel);
        });
    return true;
  }

  // The listing runs on a worker; the page gets the files through its file-chooser request,
  // in listing order, and their places in the folder through the answer it collects.
  void list_for_page(std::string label, unsigned generation, std::string path, std::string nonce,
                     std::function<void(const std::vector<std::string>&)> select, std::function<void()> cancel) {
    fw::blocking_pool().spawn([this, label, generation, path = std::move(path), nonce = std::move(nonce), select,
                               cancel] {
      auto listing = list_files(path);
      app_->platform().post_to_main([this, label, generation, path, nonce, select, cancel,
                                     listing = std::move(listing)] {
        if (pages_[label].generation != generation) return cancel();
        if (!listing.error.empty()) {
          if (nonce.empty()) std::fprintf(stderr, "Zandor Lab: %s\n", listing.error.c_str());
          else pages_[label].answers[nonce] = {{"error", listing.error}};
          return cancel();
        }
        nlohmann::json entries = nlohmann::json::array();
        std::vector<std::string> paths;
        std::size_t unreadable = 0;
        for (const auto& f : listing.files) {
          // The web view cannot open a file by a name that is no UTF-8; the page gets the name
          // as far as it can be read, to count and name it among the files that failed.
          if (const std::string shown = assets::utf8_lossy(f.relative); shown != f.relative) {
            entries.push_back({{"unreadable", shown}});
            ++unreadable;
            continue;
          }
          entries.push_back(f.relative);
          paths.push_back(f.path);
        }
        if (unreadable && nonce.empty())
          std::fprintf(stderr, "Zandor Lab: %zu Dateien mit unlesbarem Namen ausgelassen\n", unreadable);
        if (!nonce.empty()) pages_[label].answers[nonce] = {{"name", folder_name(path)}, {"entries", std::move(entries)}};
        if (paths.empty()) cancel();
        else select(paths);
      });
    });
  }

  fw::App* app_ = nullptr;
  std::unique_ptr<RememberedFolders> remembered_;
  FolderSession session_;
  WriteLanes lanes_;  // declared after the session, which its tasks use
  std::map<std::string, Page> pages_;  // by window label, main thread only
  ResumeFolders resume_;
};

}  // namespace

std::unique_ptr<fw::Plugin> make_folders_plugin() { return std::make_unique<FoldersPlugin>(); }

}  // namespace zl::folders
