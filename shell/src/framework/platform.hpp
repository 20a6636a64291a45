#pragma once
// The narrow interface between the framework core and one desktop platform backend.
// The core decides; the backend only shows windows, runs the loop and passes events on.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/command.hpp"

namespace zl::fw {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct UserScript {
  std::string source;
  bool app_origin_only = false;  // injected only into pages of the application's own origin
  std::string world;             // a script world of its own; empty: the page's world
};

// A response of the content scheme.
struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};
// Answers one request of the content scheme; `respond` may be called from any thread.
using SchemeHandler = std::function<void(std::string url, std::function<void(SchemeResponse)> respond)>;

// One page-to-native message as the web view delivered it.
struct InvokeMessage {
  std::string json;          // {"cmd": ..., "payload": ..., "key": ...}
  std::string page_url;      // the calling document's URL
  std::string window_label;
  std::string webview_label;
  // The bytes that came with the call, as bytes (never as text on the way).
  std::optional<std::vector<std::uint8_t>> bytes = std::nullopt;
};
using InvokeHandler = std::function<void(InvokeMessage, Resolver)>;

struct Size {
  double width = 0, height = 0;
};
struct Position {
  double x = 0, y = 0;
};

struct Monitor {
  std::string name;
  Size size;          // physical pixels
  Position position;  // physical pixels
  double scale_factor = 1.0;
};

struct WindowIconImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

struct WindowSpec {
  std::string label;
  std::string url;  // the entry page
  std::string title;
  Size inner_size;
  Size min_inner_size;
  bool maximized = false;
  Rgba background;
  std::vector<UserScript> scripts;  // in injection order, main frame only, at document start
  std::optional<WindowIconImage> icon;
  std::function<bool(const std::string& url)> allow_navigation;
  bool file_drops_to_page = true;
  // The process that runs the window's pages ended (crashed, or ran out of memory); the
  // reason in a few English words. Main thread.
  std::function<void(const std::string& reason)> on_page_process_ended;
  // A page of the window's main frame has finished loading. Main thread.
  std::function<void()> on_page_loaded;
};

// The window as the core and the plugins see it (main thread only).
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual std::string title() const = 0;
  virtual Size inner_size() const = 0;  // physical pixels
  virtual Size outer_size() const = 0;
  virtual Position inner_position() const = 0;
  virtual Position outer_position() const = 0;
  virtual double scale_factor() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_decorated() const = 0;
  virtual bool is_resizable() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_enabled() const = 0;
  virtual std::string theme() const = 0;  // "light" or "dark"
  virtual std::string current_url() const = 0;
  virtual std::optional<Monitor> current_monitor() const = 0;
  virtual void toggle_maximize() = 0;
  // Runs a script in the window's current page (main frame).
  virtual void evaluate_script(const std::string& script) = 0;
  // Loads the current page again (also after its process ended).
  virtual void reload() = 0;
  // Shows a page made of `html` (no scripts of the application) in place of the current one.
  virtual void show_html(const std::string& html) = 0;
};

// A question for the platform's folder chooser.
struct FolderQuestion {
  std::string window_label;  // the chooser belongs to this window
  std::string title;
  std::string picker_id;     // what the folder is chosen for (the page's picker id)
  std::string start_folder;  // where the chooser opens; empty for the platform's default
};
// Gets the chosen folder's path, or nothing when the user cancelled. Main thread.
using FolderAnswer = std::function<void(std::optional<std::string>)>;
using FolderChooser = std::function<void(const FolderQuestion&, FolderAnswer)>;

// A page's file-chooser request that the core may answer itself, on the main thread.
struct FileChooserRequest {
  std::string window_label;
  std::string page_url;
  std::vector<std::string> mime_types;  // the input's accepted types, as the web view gives them
  std::function<void(const std::vector<std::string>& paths)> select;  // files or folders
  std::function<void()> cancel;
};
// True when the core takes the request (and answers it once); false leaves it to the platform.
using FileChooserHandler = std::function<bool(FileChooserRequest&)>;

// How the document shown in a window's main frame ended.
enum class PageEnd {
  Replaced,        // a new document was committed in its place
  ProcessLost,     // its web process crashed or ran out of memory
  ProcessStopped,  // the program ended its web process on purpose
  WindowClosed,
};
// The document shown in a window's main frame has ended. Main thread.
using PageEndHandler = std::function<void(const std::string& window_label, PageEnd how)>;

struct PlatformSettings {
  std::string data_dir;   // persistent web-view profile
  std::string cache_dir;
  std::string content_scheme;
  SchemeHandler scheme_handler;
  InvokeHandler invoke_handler;
  std::string invoke_channel;
  std::string invoke_world;  // the script world in which the channel exists
};

class Platform {
 public:
  virtual ~Platform() = default;
  // Creates the event loop; an error text when the platform cannot start.
  virtual std::optional<std::string> init(const PlatformSettings& settings) = 0;
  // Runs the loop; `on_ready` is called once when it is running. Returns when the last
  // window has closed.
  virtual int run(std::function<void()> on_ready) = 0;
  // Thread-safe: runs `task` on the main loop.
  virtual void post_to_main(std::function<void()> task) = 0;
  virtual std::optional<std::string> create_window(const WindowSpec& spec) = 0;
  virtual Window* window(const std::string& label) = 0;
  // Opens a URL with the system's default handler; an error text on failure.
  virtual std::optional<std::string> open_external(const std::string& url) = 0;
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual std::optional<Position> cursor_position() = 0;
  virtual std::vector<std::string> window_labels() = 0;

  // The native folder chooser; a platform without one answers that nothing was chosen.
  virtual void choose_folder(const FolderQuestion&, FolderAnswer done) { done(std::nullopt); }
  // Hooks the core sets after start: file-chooser requests and the end of each page.
  virtual void set_file_chooser_handler(FileChooserHandler) {}
  virtual void set_page_end_handler(PageEndHandler) {}
};

// The backend of this build.
std::unique_ptr<Platform> make_platform();

}  // namespace zl::fw
