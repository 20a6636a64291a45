#pragma once
// What happens when the process that runs a window's pages ends (a crash in the graphics
// driver, too much memory): the page is loaded again once, with a short note that the batch is
// gone and the settings (kept in the page's web storage) are not. Should it end again within a
// minute, the window shows the note alone instead of loading the page in a loop.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "framework/platform.hpp"

namespace zl::fw {

inline constexpr std::chrono::seconds PAGE_CRASH_LOOP_WINDOW{60};

inline constexpr std::string_view PAGE_RELOADED_TEXT =
    "Die Seite ist abgestürzt und wurde neu geladen. Die geladenen Fotos und Clips sind verloren, "
    "deine Einstellungen sind erhalten.";
inline constexpr std::string_view PAGE_STOPPED_TEXT =
    "Die Seite ist erneut abgestürzt und wird nicht noch einmal geladen. Deine Einstellungen sind "
    "erhalten. Bitte starte Zandor Lab neu.";

class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  // `window` finds the window (it may be gone); `log` takes one line for the standard error.
  PageRecovery(std::function<Window*()> window, std::function<void(const std::string&)> log,
               std::function<Clock::time_point()> now = Clock::now);

  void page_process_ended(const std::string& reason);
  void page_loaded();

 private:
  std::function<Window*()> window_;
  std::function<void(const std::string&)> log_;
  std::function<Clock::time_point()> now_;
  bool ended_before_ = false;
  Clock::time_point last_end_{};
  bool note_pending_ = false;
};

// Points the window description's page-process and page-load callbacks at a PageRecovery of that window.
void recover_crashed_pages(WindowSpec& spec, Platform& platform);

// The scripts and the page that show the two notes.
std::string reloaded_note_script();
std::string stopped_note_page();

}  // namespace zl::fw
