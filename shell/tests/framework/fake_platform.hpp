/*
 * Provides a display-free Platform and Window for tests. `FakePlatform` keeps the settings handed
 * to `init`, builds a `FakeWindow` for each label and runs `on_ready` and posted tasks at once on
 * the calling thread. It also keeps opened URLs, folder questions and the handlers the core
 * installs. `FakeWindow` answers queries from its `WindowSpec` and fixed values, and logs scripts,
 * reloads and shown pages. Tests read these fields after driving the core to see what was asked.
 */
#pragma once
// A platform backend without a display: records what the core asks of it.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/platform.hpp"

namespace zl::test {

class FakeWindow final : public fw::Window {
 public:
  // `spec` is public so tests can read or change the window's state directly.
  explicit FakeWindow(fw::WindowSpec s) : spec(std::move(s)) {}
  fw::WindowSpec spec;
  std::string label() const override { return spec.label; }
  std::string title() const override { return spec.title; }
  fw::Size inner_size() const override { return spec.inner_size; }
  // The outer size equals the inner size, as though the window had no frame.
  fw::Size outer_size() const override { return spec.inner_size; }
  fw::Position inner_position() const override { return {}; }
  fw::Position outer_position() const override { return {}; }
  double scale_factor() const override { return 1.0; }
  bool is_maximized() const override { return spec.maximized; }
  bool is_minimized() const override { return false; }
  bool is_fullscreen() const override { return false; }
  bool is_focused() const override { return true; }
  bool is_decorated() const override { return true; }
  bool is_resizable() const override { return true; }
  bool is_visible() const override { return true; }
  bool is_enabled() const override { return true; }
  std::string theme() const override { return "dark"; }
  std::string current_url() const override { return spec.url; }
  // A single fixed monitor, 1920×1080 at the origin with scale 1. The same value appears in
  // `monitors()`.
  std::optional<fw::Monitor> current_monitor() const override { return fw::Monitor{"fake", {1920, 1080}, {0, 0}, 1.0}; }
  // Flips `spec.maximized`, so `is_maximized` reflects the change.
  void toggle_maximize() override { spec.maximized = !spec.maximized; }
  void evaluate_script(const std::string& script) override { scripts.push_back(script); }
  void reload() override { ++reloads; }
  void show_html(const std::string& html) override { shown.push_back(html); }
  std::vector<std::string> scripts;  // run through evaluate_script
  int reloads = 0;
  std::vector<std::string> shown;  // pages shown through show_html
};

class FakePlatform final : public fw::Platform {
 public:
  // `init` returns this value, so setting it makes application start-up fail with this text.
  std::optional<std::string> init_error;
  fw::PlatformSettings settings;
  // Keyed by label. Creating a window with a label already present replaces and destroys the
  // earlier `FakeWindow`.
  std::map<std::string, std::unique_ptr<FakeWindow>> windows;
  std::vector<std::string> opened;

  std::optional<std::string> init(const fw::PlatformSettings& s) override {
    settings = s;
    return init_error;
  }
  // There is no event loop: `on_ready` runs once on the spot and `run` returns 0 right after.
  int run(std::function<void()> on_ready) override {
    on_ready();
    return 0;
  }
  // The task runs inline on whichever thread posts it, before `post_to_main` returns.
  void post_to_main(std::function<void()> task) override { task(); }
  std::optional<std::string> create_window(const fw::WindowSpec& spec) override {
    windows[spec.label] = std::make_unique<FakeWindow>(spec);
    return std::nullopt;
  }
  fw::Window* window(const std::string& label) override {
    auto it = windows.find(label);
    // Unknown labels give null.
    return it == windows.end() ? nullptr : it->second.get();
  }
  std::optional<std::string> open_external(const std::string& url) override {
    opened.push_back(url);
    return std::nullopt;
  }
  std::vector<fw::Monitor> monitors() override { return {fw::Monitor{"fake", {1920, 1080}, {0, 0}, 1.0}}; }
  // The primary monitor is the first, and only, entry of `monitors()`.
  std::optional<fw::Monitor> primary_monitor() override { return monitors()[0]; }
  // Fixed at (5, 6) so command results can be compared exactly.
  std::optional<fw::Position> cursor_position() override { return fw::Position{5, 6}; }
  // Labels come out in map order, which is sorted.
  std::vector<std::string> window_labels() override {
    std::vector<std::string> v;
    for (auto& [label, w] : windows) v.push_back(label);
    return v;
  }

  // The folder chooser answers with `folder_answer` (nothing: cancelled); the hooks the core
  // set are kept for the test to call.
  std::optional<std::string> folder_answer;
  std::vector<fw::FolderQuestion> asked;
  fw::FileChooserHandler file_chooser;
  fw::PageEndHandler page_end;
  // The question is recorded and answered before `choose_folder` returns.
  void choose_folder(const fw::FolderQuestion& q, fw::FolderAnswer done) override {
    asked.push_back(q);
    done(folder_answer);
  }
  void set_file_chooser_handler(fw::FileChooserHandler h) override { file_chooser = std::move(h); }
  void set_page_end_handler(fw::PageEndHandler h) override { page_end = std::move(h); }
};

}  // namespace zl::test
