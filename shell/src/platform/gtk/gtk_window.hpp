/*
 * GtkWebWindow implements fw::Window for one GTK toplevel holding one web view, built by
 * GtkPlatform from a WindowSpec and the shared web context; its static callbacks receive the
 * object as GTK user data.
 */
#pragma once
// One GTK window holding one WebKitGTK web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "framework/platform.hpp"

namespace zl::gtk {

class GtkPlatform;

// Converts a GDK monitor to device pixels; current_monitor uses it.
fw::Monitor monitor_info(GdkMonitor* monitor);

class GtkWebWindow final : public fw::Window {
 public:
  GtkWebWindow(GtkPlatform& platform, const fw::WindowSpec& spec, WebKitWebContext* context);
  ~GtkWebWindow() override;

  std::string label() const override { return label_; }
  std::string title() const override;
  fw::Size inner_size() const override;
  fw::Size outer_size() const override;
  fw::Position inner_position() const override;
  fw::Position outer_position() const override;
  double scale_factor() const override;
  bool is_maximized() const override;
  bool is_minimized() const override;
  bool is_fullscreen() const override;
  bool is_focused() const override;
  bool is_decorated() const override;
  bool is_resizable() const override;
  bool is_visible() const override;
  bool is_enabled() const override;
  std::string theme() const override;
  std::string current_url() const override;
  std::optional<fw::Monitor> current_monitor() const override;
  void toggle_maximize() override;
  void evaluate_script(const std::string& script) override;
  void reload() override;
  void show_html(const std::string& html) override;

  // Neither pointer is owned; both are null once GTK has destroyed the window.
  GtkWidget* widget() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest*, gpointer);
  static gboolean on_invoke(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
  static void on_destroy(GtkWidget*, gpointer);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
  gboolean choose_files(WebKitFileChooserRequest* request);

  // The platform must outlive this window; callbacks reach it for settings, choosers and the main
  // loop.
  GtkPlatform& platform_;
  std::string label_;
  // Decides whether the view may navigate to a URL; empty means every URL is allowed.
  std::function<bool(const std::string&)> allow_navigation_;
  // Called with a reason text only when the page process crashed or exceeded its memory limit.
  std::function<void(const std::string&)> on_page_process_ended_;
  std::function<void()> on_page_loaded_;
  // Cleared by on_destroy; every query checks it before touching GTK.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace zl::gtk
