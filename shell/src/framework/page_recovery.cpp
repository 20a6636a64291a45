/*
 * Decides, on each end of a window's page process, between reloading the page and showing a static
 * note page: an end that comes within PAGE_CRASH_LOOP_WINDOW of the previous one gets the note
 * page. A reload arms note_pending_, and the next finished load injects a note that closes when
 * clicked. recover_crashed_pages ties both steps to the window description's callbacks.
 */
#include "framework/page_recovery.hpp"

#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

namespace zl::fw {

PageRecovery::PageRecovery(std::function<Window*()> window, std::function<void(const std::string&)> log,
                           std::function<Clock::time_point()> now)
    : window_(std::move(window)), log_(std::move(log)), now_(std::move(now)) {}

void PageRecovery::page_process_ended(const std::string& reason) {
  const auto now = now_();
  // The first end never counts as a repeat. Example: ends at 10 s and 50 s are 40 s apart, under
  // 60, so the second one shows the note page.
  const bool again = ended_before_ && now - last_end_ < PAGE_CRASH_LOOP_WINDOW;
  ended_before_ = true;
  last_end_ = now;
  Window* w = window_();
  log_("the page's web process ended (" + reason + "); " +
       (again ? "it ended within a minute before too, so the page is not loaded again" : "loading the page again"));
  if (!w) return;
  // Armed only for a reload, so the note page's own load gets no script.
  note_pending_ = !again;
  if (again) w->show_html(stopped_note_page());
  else w->reload();
}

void PageRecovery::page_loaded() {
  if (!note_pending_) return;
  // Cleared first, so only the load after the reload gets the note, and later navigations do not.
  note_pending_ = false;
  if (Window* w = window_()) w->evaluate_script(reloaded_note_script());
}

void recover_crashed_pages(WindowSpec& spec, Platform& platform) {
  // Both callbacks share this one object, so the load after a reload sees the flag that the end
  // set. The window is looked up by label each time, since it may be gone.
  auto recovery = std::make_shared<PageRecovery>(
      [&platform, label = spec.label] { return platform.window(label); },
      [](const std::string& line) { std::fprintf(stderr, "zandor-lab: %s\n", line.c_str()); });
  spec.on_page_process_ended = [recovery](const std::string& reason) { recovery->page_process_ended(reason); };
  spec.on_page_loaded = [recovery] { recovery->page_loaded(); };
}

namespace {
constexpr std::string_view kNoteStyle =
    "position:fixed;top:12px;left:50%;transform:translateX(-50%);z-index:2147483647;max-width:640px;"
    "padding:12px 16px;border-radius:8px;background:#3a2d12;color:#fff;border:1px solid #d9a43a;"
    "font:14px/1.4 system-ui,sans-serif;box-shadow:0 4px 16px rgba(0,0,0,.5);cursor:pointer";
}

// A note over the page until it is clicked.
std::string reloaded_note_script() {
  return "(function () {\n"
         "  var n = document.createElement('div');\n"
         "  n.id = 'zl-crash-note';\n"
         "  n.setAttribute('role', 'alert');\n"
         "  n.title = 'Klicken zum Schließen';\n"
         "  n.style.cssText = " + nlohmann::json(std::string(kNoteStyle)).dump() + ";\n"
         "  n.textContent = " + nlohmann::json(std::string(PAGE_RELOADED_TEXT)).dump() + ";\n"
         "  n.addEventListener('click', function () { n.remove(); });\n"
         "  (document.body || document.documentElement).appendChild(n);\n"
         "})();";
}

// The note in the middle of an otherwise empty page (fixed layout: the window's page scripts
// restyle the body of every page).
std::string stopped_note_page() {
  return "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>Zandor Lab</title></head>"
         "<body style=\"margin:0;background:#1c1c1e\"><div style=\"position:fixed;inset:0;display:grid;"
         "place-items:center;background:#1c1c1e;color:#fff;font:16px/1.5 system-ui,sans-serif\">"
         "<p id=\"zl-crash-note\" role=\"alert\" style=\"max-width:560px;margin:0;padding:16px 20px;"
         "border:1px solid #d9a43a;border-radius:8px;background:#3a2d12\">" +
         std::string(PAGE_STOPPED_TEXT) + "</p></div></body></html>";
}

}  // namespace zl::fw
