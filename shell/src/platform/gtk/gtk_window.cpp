/*
 * Builds one GTK toplevel around one WebKit web view from a window spec, connects the view's
 * signals to static callbacks that get the GtkWebWindow as user data, and answers the platform's
 * window queries from the live widgets. Page calls arrive on the script message channel registered
 * in the constructor; on_invoke hands them to the settings' invoke handler with a resolver that
 * posts the reply back through the platform's main loop. File inputs go to the platform's handler,
 * then to its preset answer, and only then to GTK's native chooser. When GTK destroys the window,
 * on_destroy nulls both widget pointers, so every later query returns a neutral value.
 */
#include "platform/gtk/gtk_window.hpp"

#include <atomic>
#include <memory>

#include "framework/call_script.hpp"
#include "platform/gtk/gtk_platform.hpp"
#include "platform/gtk/start_folder.hpp"

namespace zl::gtk {

namespace {

// Scales each 0–255 channel to GDK's 0.0–1.0 range; an alpha of 128 becomes about 0.502.
GdkRGBA to_gdk(fw::Rgba c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// Paints the GTK window itself with an application-priority CSS rule, so any area the view does
// not cover shows the spec's colour too.
void paint_background(GtkWidget* window, fw::Rgba c) {
  // The rule with every channel at 255 is 53 characters, well inside the buffer.
  char css[96];
  // Colour channels go in as integers and alpha as a fraction with three decimals, so alpha 128 is
  // written as 0.502.
  g_snprintf(css, sizeof css, "window { background-color: rgba(%d,%d,%d,%.3f); }", c.r, c.g, c.b, c.a / 255.0);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider, so dropping ours leaves the rule in
  // place.
  g_object_unref(provider);
}

void apply_icon(GtkWindow* window, const fw::WindowIconImage& icon) {
  // The pixels must be exactly width × height × 4 bytes of 8-bit RGBA; a 16×16 icon needs 1024
  // bytes, and any other length or a zero width leaves the window's default icon.
  if (icon.rgba.size() != std::size_t(icon.width) * icon.height * 4 || icon.width == 0) return;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  // Alpha is on and each row is width × 4 bytes with no padding, matching the size check above.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  gtk_window_set_icon(window, pixbuf);
  // The window keeps its own reference to the pixbuf, so both of ours are released here.
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

}  // namespace

// The order matters: scripts and the message handler go into the content manager before the view
// is created from it, and the view sits in a shown window before its URL is loaded.
GtkWebWindow::GtkWebWindow(GtkPlatform& platform, const fw::WindowSpec& spec, WebKitWebContext* context)
    : platform_(platform),
      label_(spec.label),
      allow_navigation_(spec.allow_navigation),
      on_page_process_ended_(spec.on_page_process_ended),
      on_page_loaded_(spec.on_page_loaded) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Scripts marked app_origin_only run only on pages served from the content scheme at localhost,
  // any path.
  const std::string origin_pattern = platform.settings().content_scheme + "://localhost/*";
  for (const auto& script : spec.scripts) {
    // WebKit reads the allow list up to its null entry.
    const gchar* allow[] = {origin_pattern.c_str(), nullptr};
    // An empty world name puts the script in the page's own world, a named one in that isolated
    // world; either way it runs in the top frame only, at document start, before the page's own
    // scripts.
    WebKitUserScript* s =
        script.world.empty()
            ? webkit_user_script_new(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                     script.app_origin_only ? allow : nullptr, nullptr)
            : webkit_user_script_new_for_world(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, script.world.c_str(),
                                               script.app_origin_only ? allow : nullptr, nullptr);
    webkit_user_content_manager_add_script(content, s);
    // The content manager keeps its own reference to the script.
    webkit_user_script_unref(s);
  }
  const std::string channel = platform.settings().invoke_channel;
  // The signal detail is the channel name, so only messages on this channel reach on_invoke.
  g_signal_connect(content, ("script-message-with-reply-received::" + channel).c_str(), G_CALLBACK(on_invoke), this);
  // Only in the framework's own script world: no page script, in no frame, can post to it.
  const std::string& world = platform.settings().invoke_world;
  webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(),
                                                                         world.empty() ? nullptr : world.c_str());

  // The view takes the shared web context and this window's content manager; our reference to the
  // manager is dropped right after.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  // Page scripts get no clipboard access.
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  // The page's zoom stays at 100 %; this layer binds no zoom keys or wheel zoom.
  webkit_web_view_set_zoom_level(view_, 1.0);
  GdkRGBA bg = to_gdk(spec.background);
  // The view shows the spec's background until the page paints over it.
  webkit_web_view_set_background_color(view_, &bg);
  // Every callback receives this object as user data, so it must outlive the view's signals;
  // on_destroy clears the pointers when GTK destroys the widgets.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(on_file_chooser), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(spec.inner_size.width),
                              static_cast<int>(spec.inner_size.height));
  // Only a minimum size is set; GDK_HINT_MIN_SIZE leaves the maximum open.
  GdkGeometry limits{};
  limits.min_width = static_cast<int>(spec.min_inner_size.width);
  limits.min_height = static_cast<int>(spec.min_inner_size.height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits, GDK_HINT_MIN_SIZE);
  paint_background(window_, spec.background);
  if (spec.icon) apply_icon(GTK_WINDOW(window_), *spec.icon);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  if (spec.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  gtk_widget_show_all(window_);
  // Loaded last, once the view is in a shown window with all its handlers connected.
  webkit_web_view_load_uri(view_, spec.url.c_str());
}

// Destroys no widget; the toplevel and its view are left to GTK, and on_destroy clears the
// pointers when that happens.
GtkWebWindow::~GtkWebWindow() = default;

// Clears both pointers before telling the platform, so any query made during or after that call
// sees a destroyed window; w is not touched after the call, since the platform may drop this
// object.
void GtkWebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->platform_.window_destroyed(w->label_);
}

// Only a crash or an exceeded memory limit reaches the callback, each with its own reason text.
void GtkWebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  if (!w->on_page_process_ended_) return;
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return w->on_page_process_ended_("crashed");
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return w->on_page_process_ended_("exceeded its memory limit");
    default: return;  // ended on purpose by the program itself
  }
}

// Fires on every finished load, including reloads and pages set through show_html.
void GtkWebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  if (event == WEBKIT_LOAD_FINISHED && w->on_page_loaded_) w->on_page_loaded_();
}

// Only navigations and new-window requests are filtered; returning FALSE leaves every other
// decision, and every allowed URL, to WebKit's default handling.
gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // With no filter set every URL is allowed; a null URI is tested as an empty string. TRUE after
  // ignoring tells WebKit the decision is made.
  if (w->allow_navigation_ && !w->allow_navigation_(uri ? uri : "")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// Asks the platform's handler first, then its preset answer, and falls back to the native chooser
// when both are missing or both return false; returning TRUE keeps WebKit from opening its own
// dialog.
gboolean GtkWebWindow::on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  const auto& handler = w->platform_.file_chooser_handler();
  const auto& preset = w->platform_.file_answer();
  // With neither answer set, no request object is built at all.
  if (!handler && !preset) return w->choose_files(request);
  fw::FileChooserRequest r;
  r.window_label = w->label_;
  r.page_url = w->current_url();
  // WebKit's MIME type list ends at its null entry; a request with no types leaves mime_types
  // empty.
  if (const gchar* const* types = webkit_file_chooser_request_get_mime_types(request))
    for (int i = 0; types[i]; ++i) r.mime_types.emplace_back(types[i]);
  // The request stays alive until it is answered; an unanswered one is cancelled when the
  // last answer function goes.
  std::shared_ptr<WebKitFileChooserRequest> held(WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request)),
                                                 [](WebKitFileChooserRequest* q) { g_object_unref(q); });
  // Builds a null-terminated array of pointers into the given strings, which stay alive for the
  // whole select call.
  r.select = [held](const std::vector<std::string>& paths) {
    std::vector<const gchar*> list;
    for (const auto& p : paths) list.push_back(p.c_str());
    list.push_back(nullptr);
    webkit_file_chooser_request_select_files(held.get(), list.data());
  };
  r.cancel = [held] { webkit_file_chooser_request_cancel(held.get()); };
  // A handler that returns false passes the request on to the next answer.
  if (handler && handler(r)) return TRUE;
  if (preset && preset(r)) return TRUE;
  return w->choose_files(request);
}

namespace {
// Only GTK_RESPONSE_ACCEPT with at least one file selects files; any other response, or an empty
// list, cancels, so the request is always answered. Then drops the request reference and the
// dialog created in choose_files.
void on_files_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  GSList* chosen = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)) : nullptr;
  if (chosen) {
    std::vector<const gchar*> list;
    for (GSList* f = chosen; f; f = f->next) list.push_back(static_cast<const gchar*>(f->data));
    list.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, list.data());
    // The names are freed only after select_files has read them.
    g_slist_free_full(chosen, g_free);
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  g_object_unref(request);
  g_object_unref(dialog);
}
}  // namespace

// A plain file input: GTK's native chooser, as the web view would open it, but starting in the
// user's Pictures (or home) folder rather than in "Recent".
gboolean GtkWebWindow::choose_files(WebKitFileChooserRequest* request) {
  // WebKit says whether the page's input accepts several files, and the dialog follows it.
  const bool many = webkit_file_chooser_request_get_select_multiple(request);
  // After destruction window_ is null and the dialog opens without a parent.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(many ? "Dateien wählen" : "Datei wählen", window_ ? GTK_WINDOW(window_) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_OPEN, "_Öffnen", "_Abbrechen");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), many);
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), filter);
  // Nothing is remembered here, so the chooser starts in Pictures if that folder exists, else in
  // home.
  const std::string start = chooser_start_folder({});
  if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
  // The extra request reference keeps it alive until on_files_response answers and releases it.
  g_signal_connect(dialog, "response", G_CALLBACK(on_files_response), g_object_ref(request));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  // Always TRUE: the request is answered later, from the response callback.
  return TRUE;
}

// Turns a page message into an InvokeMessage and hands it to the settings' invoke handler; window
// and webview labels are the same because each window holds one view.
gboolean GtkWebWindow::on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  // The page's call entry sends the message as JSON text; anything else is turned into JSON here.
  char* json = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  fw::InvokeMessage message;
  message.json = json ? json : "";
  g_free(json);
  message.page_url = w->current_url();
  message.window_label = w->label_;
  message.webview_label = w->label_;

  // The JS context and the reply are referenced here because the answer may come long after this
  // callback returns; both are released in the posted task.
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  // exchange(true) returns the previous value, so only the first call of the resolver replies; any
  // later call, from any thread, returns at once.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  GtkPlatform* platform = &w->platform_;
  fw::Resolver resolver = [platform, js, reply, answered](fw::CommandReply r) {
    if (answered->exchange(true)) return;
    // The reply and the unrefs run on the main loop, whichever thread called the resolver.
    platform->post_to_main([js, reply, r = std::move(r)] {
      if (r.ok) {
        // As text: the bridge passes it on to the page's world, where it is read once.
        JSCValue* v = jsc_value_new_string(js, fw::reply_text(r).c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(reply, r.error.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  };
  // Returning TRUE tells WebKit the reply will be given later through the reply object.
  w->platform_.settings().invoke_handler(std::move(message), std::move(resolver));
  return TRUE;
}

// Empty once the window is destroyed or when GTK has no title.
std::string GtkWebWindow::title() const {
  const char* t = window_ ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
  return t ? t : "";
}

// GTK's scale factor is a whole number; 1.0 is returned after destruction.
double GtkWebWindow::scale_factor() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1.0; }

// Logical allocation times scale gives device pixels: 800×600 at scale 2 is 1600×1200. An empty
// size after destruction.
fw::Size GtkWebWindow::inner_size() const {
  if (!view_) return {};
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
  double s = scale_factor();
  return {a.width * s, a.height * s};
}

// Frame extents include the decorations; before the window is realized there is no GdkWindow and
// the inner size is returned instead.
fw::Size GtkWebWindow::outer_size() const {
  if (!window_ || !gtk_widget_get_window(window_)) return inner_size();
  GdkRectangle r;
  gdk_window_get_frame_extents(gtk_widget_get_window(window_), &r);
  double s = scale_factor();
  return {r.width * s, r.height * s};
}

// Top-left of the client area in screen coordinates, scaled to device pixels; zero when not
// realized.
fw::Position GtkWebWindow::inner_position() const {
  if (!window_ || !gtk_widget_get_window(window_)) return {};
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window_), &x, &y);
  double s = scale_factor();
  return {x * s, y * s};
}

// Top-left of the frame, decorations included, scaled the same way.
fw::Position GtkWebWindow::outer_position() const {
  if (!window_ || !gtk_widget_get_window(window_)) return {};
  GdkRectangle r;
  gdk_window_get_frame_extents(gtk_widget_get_window(window_), &r);
  double s = scale_factor();
  return {r.x * s, r.y * s};
}

namespace {
// False when the widget is gone or not yet realized.
bool has_state(GtkWidget* w, GdkWindowState flag) {
  GdkWindow* g = w ? gtk_widget_get_window(w) : nullptr;
  return g && (gdk_window_get_state(g) & flag);
}
}  // namespace

// Each of these state queries returns false after the window is destroyed.
bool GtkWebWindow::is_maximized() const { return window_ && gtk_window_is_maximized(GTK_WINDOW(window_)); }
bool GtkWebWindow::is_minimized() const { return has_state(window_, GDK_WINDOW_STATE_ICONIFIED); }
bool GtkWebWindow::is_fullscreen() const { return has_state(window_, GDK_WINDOW_STATE_FULLSCREEN); }
bool GtkWebWindow::is_focused() const { return window_ && gtk_window_is_active(GTK_WINDOW(window_)); }
bool GtkWebWindow::is_decorated() const { return window_ && gtk_window_get_decorated(GTK_WINDOW(window_)); }
bool GtkWebWindow::is_resizable() const { return window_ && gtk_window_get_resizable(GTK_WINDOW(window_)); }
bool GtkWebWindow::is_visible() const { return window_ && gtk_widget_get_visible(window_); }
bool GtkWebWindow::is_enabled() const { return window_ && gtk_widget_get_sensitive(window_); }

// Reads GTK's process-wide dark-theme preference, so every window reports the same theme; "light"
// unless that preference is set.
std::string GtkWebWindow::theme() const {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark ? "dark" : "light";
}

// Empty when the view is gone or has no URI yet.
std::string GtkWebWindow::current_url() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : "";
}

// No monitor when the window is not realized or GDK finds none for it.
std::optional<fw::Monitor> GtkWebWindow::current_monitor() const {
  GdkWindow* g = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!g) return std::nullopt;
  GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(g), g);
  if (!m) return std::nullopt;
  return monitor_info(m);
}

// Does nothing once the window is destroyed.
void GtkWebWindow::toggle_maximize() {
  if (!window_) return;
  if (gtk_window_is_maximized(GTK_WINDOW(window_))) gtk_window_unmaximize(GTK_WINDOW(window_));
  else gtk_window_maximize(GTK_WINDOW(window_));
}

// No callback is given, so the script's result and any error are dropped.
void GtkWebWindow::evaluate_script(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkWebWindow::reload() {
  if (view_) webkit_web_view_reload(view_);
}

void GtkWebWindow::show_html(const std::string& html) {
  // The HTML gets about:blank as its base URI.
  if (view_) webkit_web_view_load_html(view_, html.c_str(), "about:blank");
}

// Scales GDK's logical geometry to device pixels: a 1920×1080 monitor at scale 2 reports
// 3840×2160, and its position is scaled likewise; the name is the model string, empty when GDK has
// none.
fw::Monitor monitor_info(GdkMonitor* m) {
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  const int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  fw::Monitor out;
  out.name = model ? model : "";
  out.size = {double(r.width) * scale, double(r.height) * scale};
  out.position = {double(r.x) * scale, double(r.y) * scale};
  out.scale_factor = scale;
  return out;
}

}  // namespace zl::gtk
