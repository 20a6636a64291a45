/*
 * Runs the GTK/WebKit side of the shell. It keeps one web context with its own data and cache
 * folders, a content scheme answered by the settings' scheme handler, and windows stored by label.
 * It also routes downloads to the user's download folder and opens a native folder chooser. Other
 * threads reach the main loop through post_to_main, and scheme responses and byte-call replies are
 * finished there. init must run before run and create_window because it builds the context they
 * use; the loop quits when the last window is destroyed or, with no window open, on SIGTERM or
 * SIGINT.
 */
#include "platform/gtk/gtk_platform.hpp"

#include <glib-unix.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <atomic>
#include <csignal>

#include "framework/downloads.hpp"
#include "platform/gtk/byte_calls.hpp"
#include "platform/gtk/start_folder.hpp"
#include "platform/gtk/web_painting.hpp"

namespace zl::gtk {

namespace {

// Main-loop callback for post_to_main: runs the heap-held task, deletes it, and removes the
// source, so each task runs once.
gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  delete task;
  return G_SOURCE_REMOVE;
}

// Finishes one content-scheme request on the main thread.
void finish_request(WebKitURISchemeRequest* request, fw::SchemeResponse r) {
  // g_bytes_new copies the body, so the response owns its data once r is gone.
  const gsize length = r.body.size();
  GBytes* bytes = g_bytes_new(r.body.data(), length);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (auto& [name, value] : r.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  // Drops the reference taken in on_scheme_request.
  g_object_unref(request);
}

// Falls back to ~/Downloads when the desktop's download directory is unset or empty.
std::string downloads_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir && *dir) return dir;
  return std::string(g_get_home_dir()) + "/Downloads";
}

}  // namespace

std::optional<std::string> GtkPlatform::init(const fw::PlatformSettings& settings) {
  settings_ = settings;
  // Before any web process starts: they take the environment with them.
  choose_web_painting();
  // Command-line arguments are not GTK's to read: the program defines no options.
  if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display";

  // Folder creation results are not checked; the website data manager is given the same paths
  // either way.
  g_mkdir_with_parents(settings_.data_dir.c_str(), 0700);
  g_mkdir_with_parents(settings_.cache_dir.c_str(), 0700);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", settings_.data_dir.c_str(), "base-cache-directory", settings_.cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  // The content scheme is served by on_scheme_request, treated as a secure scheme, and allowed as
  // a target of CORS requests.
  webkit_web_context_register_uri_scheme(context_, settings_.content_scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, settings_.content_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, settings_.content_scheme.c_str());
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);
  // A failure here only disables calls with bytes; init still succeeds.
  if (auto err = install_byte_calls(context_, settings_.cache_dir + "/web-process", settings_.invoke_world))
    g_printerr("Zandor Lab: calls with bytes are unavailable: %s\n", err->c_str());
  return std::nullopt;
}

// SIGTERM (logout, kill) and SIGINT (Ctrl+C) end the program the way closing its window does, so
// the web view shuts down normally and the page's web storage is written out.
gboolean GtkPlatform::on_quit_signal(gpointer self) {
  auto* platform = static_cast<GtkPlatform*>(self);
  // With no windows left, a signal quits the loop directly. Otherwise each window is closed as a
  // user would close it, and the loop ends through window_destroyed once the last one goes.
  // Returning G_SOURCE_CONTINUE keeps the handler for later signals.
  if (platform->windows_.empty()) {
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
  }
  for (auto& [label, window] : platform->windows_)
    if (GtkWidget* w = window->widget()) gtk_window_close(GTK_WINDOW(w));
  return G_SOURCE_CONTINUE;
}

int GtkPlatform::run(std::function<void()> on_ready) {
  g_unix_signal_add(SIGTERM, on_quit_signal, this);
  g_unix_signal_add(SIGINT, on_quit_signal, this);
  // on_ready is queued before gtk_main starts, so it runs once the loop is running.
  post_to_main(std::move(on_ready));
  gtk_main();
  return 0;
}

// Callable from any thread: the task is boxed on the heap and handed to the default main context,
// which gtk_main iterates.
void GtkPlatform::post_to_main(std::function<void()> task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                             nullptr);
}

namespace {
struct PageOf {
  GtkPlatform* platform;
  std::string label;
};
void on_page_committed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* page = static_cast<PageOf*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) page->platform->page_ended(page->label, fw::PageEnd::Replaced);
}
void on_page_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* page = static_cast<PageOf*>(data);
  // Termination requested through the API counts as stopped; any other reason counts as lost.
  page->platform->page_ended(page->label, reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? fw::PageEnd::ProcessStopped
                                                                                          : fw::PageEnd::ProcessLost);
}
void forget_page(gpointer data, GClosure*) { delete static_cast<PageOf*>(data); }
}  // namespace

std::optional<std::string> GtkPlatform::create_window(const fw::WindowSpec& spec) {
  // Labels are unique; a second window with the same label is refused before anything is created.
  if (windows_.count(spec.label)) return "a window labelled " + spec.label + " already exists";
  auto window = std::make_unique<GtkWebWindow>(*this, spec, context_);
  // A new document in the main frame ends the one before it (the first one ends nothing).
  g_signal_connect_data(window->view(), "load-changed", G_CALLBACK(on_page_committed), new PageOf{this, spec.label},
                        forget_page, GConnectFlags(0));
  g_signal_connect_data(window->view(), "web-process-terminated", G_CALLBACK(on_page_process_gone),
                        new PageOf{this, spec.label}, forget_page, GConnectFlags(0));
  // Each of the three connections on the view has its own data object, freed by its destroy
  // notifier.
  take_byte_calls(*this, window->view(), spec.label);
  windows_[spec.label] = std::move(window);
  return std::nullopt;
}

void GtkPlatform::page_ended(const std::string& label, fw::PageEnd how) {
  if (page_end_handler_) page_end_handler_(label, how);
}

fw::Window* GtkPlatform::window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void GtkPlatform::window_destroyed(const std::string& label) {
  // The window object goes after this callback has returned.
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Released from the map first, so the label is free at once; the object itself is deleted later
  // from the main loop, after the callback reporting the destruction has returned.
  auto* owned = it->second.release();
  windows_.erase(it);
  // The process ends without tearing anything down once the last window is gone.
  page_ended(label, fw::PageEnd::WindowClosed);
  post_to_main([owned] { delete owned; });
  if (windows_.empty()) gtk_main_quit();
}

// Launches the desktop's default handler for the URL and returns the error text when that fails.
std::optional<std::string> GtkPlatform::open_external(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
  std::string text = error ? error->message : "no handler for this address";
  if (error) g_error_free(error);
  return text;
}

std::vector<fw::Monitor> GtkPlatform::monitors() {
  std::vector<fw::Monitor> out;
  GdkDisplay* d = gdk_display_get_default();
  for (int i = 0, n = d ? gdk_display_get_n_monitors(d) : 0; i < n; ++i)
    out.push_back(monitor_info(gdk_display_get_monitor(d, i)));
  return out;
}

std::optional<fw::Monitor> GtkPlatform::primary_monitor() {
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
  // With no primary monitor set, the first monitor is returned; with no monitors at all, nullopt.
  if (!m && d && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  if (!m) return std::nullopt;
  return monitor_info(m);
}

std::optional<fw::Position> GtkPlatform::cursor_position() {
  GdkDisplay* d = gdk_display_get_default();
  GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  // The pointer position from GDK, as integers converted to double.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return fw::Position{double(x), double(y)};
}

std::vector<std::string> GtkPlatform::window_labels() {
  std::vector<std::string> out;
  for (auto& [label, w] : windows_) out.push_back(label);
  return out;
}

void GtkPlatform::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* platform = static_cast<GtkPlatform*>(self);
  g_object_ref(request);
  std::string url = webkit_uri_scheme_request_get_uri(request);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The same once-only pattern as byte calls: the first response is finished on the main thread,
  // later ones are dropped, and finish_request releases the reference taken above.
  auto respond = [platform, request, answered](fw::SchemeResponse r) {
    if (answered->exchange(true)) return;
    platform->post_to_main([request, r = std::move(r)]() mutable { finish_request(request, std::move(r)); });
  };
  // A request's body is never read here: this WebKit crashes when asked for the body of a
  // request that carries a Blob, and a page cannot be kept from sending one.
  platform->settings_.scheme_handler(std::move(url), std::move(respond));
}

namespace {
struct FolderChoice {
  fw::FolderAnswer done;
};
// The callback is moved out before the choice and the dialog are freed, so it runs without
// touching freed data. A cancelled dialog, or one without a file name, answers nullopt.
void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* choice = static_cast<FolderChoice*>(data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = name;
      g_free(name);
    }
  }
  auto done = std::move(choice->done);
  delete choice;
  g_object_unref(dialog);
  done(std::move(path));
}
}  // namespace

// GTK's native chooser in folder mode: through the desktop portal where there is one.
void GtkPlatform::choose_folder(const fw::FolderQuestion& question, fw::FolderAnswer done) {
  // A folder_chooser_ set on the platform replaces the GTK dialog entirely.
  if (folder_chooser_) return folder_chooser_(question, std::move(done));
  auto it = windows_.find(question.window_label);
  // An unknown label, or a window without a widget, leaves the dialog without a parent.
  GtkWindow* parent = it == windows_.end() || !it->second->widget() ? nullptr : GTK_WINDOW(it->second->widget());
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      question.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Auswählen", "_Abbrechen");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // An empty start folder leaves the chooser at its own default location.
  const std::string start = chooser_start_folder(question.start_folder);
  if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
  // The dialog's reference from creation is released in on_folder_response.
  g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), new FolderChoice{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkPlatform::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), self);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_done), self);
}

// Every download goes to the user's download folder under its suggested name, never over an existing file.
gboolean GtkPlatform::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self) {
  auto* platform = static_cast<GtkPlatform*>(self);
  std::string folder = downloads_folder();
  g_mkdir_with_parents(folder.c_str(), 0755);
  // unique_download_path receives the paths already assigned to unfinished downloads; the chosen
  // path joins that set until this download's finished signal.
  std::string path = fw::unique_download_path(folder, suggested ? suggested : "", platform->downloads_in_flight_);
  platform->downloads_in_flight_.insert(path);
  // Stored on the download so that on_download_done removes exactly this path from the set.
  g_object_set_data_full(G_OBJECT(download), "zl-destination", g_strdup(path.c_str()), g_free);
  webkit_download_set_allow_overwrite(download, FALSE);
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void GtkPlatform::on_download_done(WebKitDownload* download, gpointer self) {
  auto* platform = static_cast<GtkPlatform*>(self);
  if (auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), "zl-destination")))
    platform->downloads_in_flight_.erase(path);
}

}  // namespace zl::gtk

namespace zl::fw {
// The platform factory for this build returns a GtkPlatform.
std::unique_ptr<Platform> make_platform() { return std::make_unique<gtk::GtkPlatform>(); }
}  // namespace zl::fw
