#pragma once
// Page-to-native calls that come with bytes. WebKit's script messages cannot carry bytes as
// bytes, so a small module in the web process (byte_calls_extension.cpp, embedded in the
// program) sends such a call to the web view as a message of its own; here it becomes an
// ordinary invoke message with its bytes attached, checked and answered like every call.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace zl::gtk {

class GtkPlatform;

// Writes the web-process module into `folder` and has `context` load it in every web process,
// for script world `world`. An error text when the module could not be written (calls with
// bytes are then refused in the page).
std::optional<std::string> install_byte_calls(WebKitWebContext* context, const std::string& folder,
                                              const std::string& world);

// Takes the calls with bytes of window `label`'s web view.
void take_byte_calls(GtkPlatform& platform, WebKitWebView* view, const std::string& label);

}  // namespace zl::gtk
