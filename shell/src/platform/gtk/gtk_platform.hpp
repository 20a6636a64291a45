#pragma once
// The Linux backend: GTK 3 main loop and windows, WebKitGTK web views.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "framework/platform.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace zl::gtk {

class GtkPlatform final : public fw::Platform {
 public:
  ~GtkPlatform() override = default;
  std::optional<std::string> init(const fw::PlatformSettings& settings) override;
  int run(std::function<void()> on_ready) override;
  void post_to_main(std::function<void()> task) override;
  std::optional<std::string> create_window(const fw::WindowSpec& spec) override;
  fw::Window* window(const std::string& label) override;
  std::optional<std::string> open_external(const std::string& url) override;
  std::vector<fw::Monitor> monitors() override;
  std::optional<fw::Monitor> primary_monitor() override;
  std::optional<fw::Position> cursor_position() override;
  std::vector<std::string> window_labels() override;
  void choose_folder(const fw::FolderQuestion& question, fw::FolderAnswer done) override;
  void set_file_chooser_handler(fw::FileChooserHandler handler) override { file_chooser_handler_ = std::move(handler); }
  void set_page_end_handler(fw::PageEndHandler handler) override { page_end_handler_ = std::move(handler); }

  // Replaces the native folder chooser (the end-to-end tests answer it with preset folders).
  void answer_folder_questions_with(fw::FolderChooser chooser) { folder_chooser_ = std::move(chooser); }
  // Answers the file choosers the core leaves to the platform (the end-to-end tests and
  // benchmarks answer them with preset files).
  void answer_file_questions_with(fw::FileChooserHandler answer) { file_answer_ = std::move(answer); }
  const fw::FileChooserHandler& file_chooser_handler() const { return file_chooser_handler_; }
  const fw::FileChooserHandler& file_answer() const { return file_answer_; }

  const fw::PlatformSettings& settings() const { return settings_; }
  void window_destroyed(const std::string& label);
  // The page shown in window `label` has ended (see fw::PageEndHandler).
  void page_ended(const std::string& label, fw::PageEnd how);

 private:
  static gboolean on_quit_signal(gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload*, gchar* suggested, gpointer self);
  static void on_download_done(WebKitDownload* download, gpointer self);

  fw::PlatformSettings settings_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<GtkWebWindow>> windows_;
  std::set<std::string> downloads_in_flight_;
  fw::FolderChooser folder_chooser_;
  fw::FileChooserHandler file_chooser_handler_;
  fw::FileChooserHandler file_answer_;
  fw::PageEndHandler page_end_handler_;
};

}  // namespace zl::gtk
