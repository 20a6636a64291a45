// Runs inside the web process. WebKit's script messages carry a Uint8Array as an object of
// numbered properties (an ArrayBuffer as an empty object), so calls that come with bytes take
// this road instead: the call's JSON text and its bytes go to the window as one message whose
// bytes stay bytes. The sending function exists only in the framework's own script world of a
// window's top-level document, where no page script reaches it; the window checks each call
// as it checks every other.
#include <webkit2/webkit-web-extension.h>

#include <string>

namespace {

// One call's bytes at most: far above any piece the window's pages send, far below what would
// strain either process.
constexpr gsize kMaxBytes = 64u << 20;

std::string g_world;    // the framework's script world
std::string g_message;  // the name of the window's message for a call with bytes

void call_back(JSCValue* done, bool ok, const char* text) {
  JSCValue* r = jsc_value_function_call(done, G_TYPE_BOOLEAN, ok, G_TYPE_STRING, text, G_TYPE_NONE);
  if (r) g_object_unref(r);
}

void on_reply(GObject* page, GAsyncResult* result, gpointer data) {
  auto* done = static_cast<JSCValue*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
  GVariant* p = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (p && g_variant_is_of_type(p, G_VARIANT_TYPE("(bs)"))) {
    gboolean ok = FALSE;
    const char* text = nullptr;
    g_variant_get(p, "(b&s)", &ok, &text);
    call_back(done, ok, text);
  } else {
    call_back(done, false, error ? error->message : "the window gave no answer");
  }
  g_clear_error(&error);
  if (reply) g_object_unref(reply);
  g_object_unref(done);
}

// send(callText, bytes, done): `done(ok, text)` gets the window's answer.
void send(GPtrArray* args, gpointer page) {
  JSCContext* js = jsc_context_get_current();
  if (args->len != 3 || !jsc_value_is_string(static_cast<JSCValue*>(args->pdata[0])) ||
      !jsc_value_is_function(static_cast<JSCValue*>(args->pdata[2]))) {
    jsc_context_throw(js, "send(callText, bytes, done) expects a text, a Uint8Array and a function");
    return;
  }
  auto* bytes = static_cast<JSCValue*>(args->pdata[1]);
  auto* done = static_cast<JSCValue*>(args->pdata[2]);
  if (!jsc_value_is_typed_array(bytes) || jsc_value_typed_array_get_type(bytes) != JSC_TYPED_ARRAY_UINT8)
    return call_back(done, false, "invalid arguments: the bytes must be a Uint8Array");
  gsize length = 0;
  const guint8* data = static_cast<const guint8*>(jsc_value_typed_array_get_data(bytes, &length));
  if (length > kMaxBytes) return call_back(done, false, "invalid arguments: more than 64 MiB of bytes in one call");
  char* text = jsc_value_to_string(static_cast<JSCValue*>(args->pdata[0]));
  GVariant* body = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, length ? data : reinterpret_cast<const guint8*>(""), length, 1);
  GVariant* params = g_variant_new("(s@ay)", text, body);
  g_free(text);
  webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), webkit_user_message_new(g_message.c_str(), params),
                                       nullptr, on_reply, g_object_ref(done));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* fn = jsc_value_new_function_variadic(js, "send", G_CALLBACK(send), page, nullptr, G_TYPE_NONE);
  jsc_context_set_value(js, "__zlSendBytes", fn);
  g_object_unref(fn);
  g_object_unref(js);
}

}  // namespace

// The window passes (script world, message name).
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* user_data) {
  auto* names = const_cast<GVariant*>(user_data);
  if (!names || !g_variant_is_of_type(names, G_VARIANT_TYPE("(ss)"))) return;
  const char* world = nullptr;
  const char* message = nullptr;
  g_variant_get(names, "(&s&s)", &world, &message);
  g_world = world;
  g_message = message;
  // Deliberately kept for the life of the process: the world's signal fires for every document.
  WebKitScriptWorld* w = webkit_script_world_new_with_name(g_world.c_str());
  g_signal_connect(w, "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
