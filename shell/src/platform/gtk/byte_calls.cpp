/*
 * Installs the web-process module that forwards calls carrying bytes, and turns each message it
 * sends into an invoke message for the settings' invoke handler. install_byte_calls writes the
 * embedded module into a folder and points the web context at it, passing the script world and
 * message name. take_byte_calls connects on_user_message to one web view. That handler unpacks the
 * JSON text and bytes, and replies once, on the main thread.
 */
#include "platform/gtk/byte_calls.hpp"

#include <glib/gstdio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "framework/call_script.hpp"
#include "platform/gtk/gtk_platform.hpp"

namespace zl::gtk {

std::span<const std::uint8_t> byte_calls_module();  // byte_calls_extension.cpp, built and embedded

namespace {

// Message name used both ways: it goes to the module as user data and names the reply, so both
// processes agree on it.
constexpr const char* kMessage = "zl-invoke-bytes";
constexpr const char* kModuleName = "zl-byte-calls.so";

struct ViewOf {
  GtkPlatform* platform;
  std::string label;
};
// Destroy notifier for the signal connection: the ViewOf lives exactly as long as the handler
// stays connected.
void forget_view(gpointer data, GClosure*) { delete static_cast<ViewOf*>(data); }

void answer(WebKitUserMessage* message, bool ok, const std::string& text) {
  webkit_user_message_send_reply(message, webkit_user_message_new(kMessage, g_variant_new("(bs)", ok, text.c_str())));
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  // Returning FALSE for other message names leaves them to other handlers.
  if (g_strcmp0(webkit_user_message_get_name(message), kMessage) != 0) return FALSE;
  auto* of = static_cast<ViewOf*>(data);
  GVariant* params = webkit_user_message_get_parameters(message);
  // The parameters must be a (string, byte array) tuple; anything else gets a failed reply at once
  // and still counts as handled.
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(say)"))) {
    answer(message, false, "invalid page-to-native call");
    return TRUE;
  }
  const char* json = nullptr;
  GVariant* body = nullptr;
  // "&s" borrows the string, valid while params lives; "@ay" gives a new reference to the byte
  // array, released below once its bytes are copied into call.bytes.
  g_variant_get(params, "(&s@ay)", &json, &body);
  gsize length = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(body, &length, 1));
  fw::InvokeMessage call;
  call.json = json;
  call.bytes.emplace(bytes, bytes + length);
  g_variant_unref(body);
  const char* uri = webkit_web_view_get_uri(view);
  call.page_url = uri ? uri : "";
  call.window_label = of->label;
  // One label serves for both window and web view, so access checks see the window's label twice.
  call.webview_label = of->label;

  // The message is kept alive until the answer is posted. The atomic flag lets only the first
  // reply through, so a resolver called twice sends one reply and drops one reference.
  g_object_ref(message);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  GtkPlatform* platform = of->platform;
  fw::Resolver resolver = [platform, message, answered](fw::CommandReply r) {
    if (answered->exchange(true)) return;
    // The reply is always sent from the main thread, whatever thread resolves the call.
    platform->post_to_main([message, r = std::move(r)] {
      answer(message, r.ok, r.ok ? fw::reply_text(r) : r.error);
      g_object_unref(message);
    });
  };
  platform->settings().invoke_handler(std::move(call), std::move(resolver));
  return TRUE;
}

}  // namespace

std::optional<std::string> install_byte_calls(WebKitWebContext* context, const std::string& folder,
                                              const std::string& world) {
  // Written anew at each start (the program may have been updated), beside nothing else: the
  // web process loads every module in the folder.
  auto module = byte_calls_module();
  // The module is written to a .part file and then renamed over the final name. On any failure the
  // .part file is removed and the reason is returned.
  const std::string path = folder + "/" + kModuleName;
  const std::string part = path + ".part";
  GError* error = nullptr;
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0 ||
      !g_file_set_contents(part.c_str(), reinterpret_cast<const char*>(module.data()),
                           static_cast<gssize>(module.size()), &error) ||
      g_rename(part.c_str(), path.c_str()) != 0) {
    // The GError text is preferred; otherwise errno from the failed mkdir or rename gives the
    // reason.
    std::string why = error ? error->message : g_strerror(errno);
    g_clear_error(&error);
    g_unlink(part.c_str());
    return "cannot write " + path + ": " + why;
  }
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                  g_variant_new("(ss)", world.c_str(), kMessage));
  return std::nullopt;
}

void take_byte_calls(GtkPlatform& platform, WebKitWebView* view, const std::string& label) {
  g_signal_connect_data(view, "user-message-received", G_CALLBACK(on_user_message), new ViewOf{&platform, label},
                        forget_view, GConnectFlags(0));
}

}  // namespace zl::gtk
