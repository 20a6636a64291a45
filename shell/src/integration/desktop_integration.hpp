#pragma once
// Page scripts carried as constant texts (UTF-8), made at build time from the .js files
// beside this header.
#include <string_view>

namespace zl::integration {

// Injected into every document of the main frame before the page's own scripts: sends
// outside links to the system browser, bridges same-origin /api/ and /.netlify/ requests
// to `lh_fetch`, and restyles pages made for a browser for the desktop window.
extern const std::string_view DESKTOP_INTEGRATION_SCRIPT;

// The link opener's own page script: Ctrl/Shift or target="_blank" clicks on web, mail
// and telephone links go to the system's default handler.
extern const std::string_view OPENER_PAGE_SCRIPT;

}  // namespace zl::integration
