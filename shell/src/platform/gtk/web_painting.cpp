/*
 * Decides once, from the render nodes and environment, whether WebKit paints on the CPU, and sets
 * WebKit's variable when so.
 */
#include "platform/gtk/web_painting.hpp"

#include <glib.h>

#include <cstdlib>
#include <string_view>

namespace zl::gtk {

namespace {

// Unset, empty, "0" or any case of "false" count as off; "1" or "yes" count as on.
bool truthy(const char* v) {
  return v && *v && std::string_view(v) != "0" && g_ascii_strcasecmp(v, "false") != 0;
}

bool has_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) {
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

}  // namespace

bool paint_on_cpu(const PaintingFacts& facts) {
  if (facts.user_chose) return false;
  // Without a render node Mesa can only draw in software.
  return facts.software_forced || !facts.render_node;
}

PaintingFacts painting_facts() {
  PaintingFacts f;
  f.render_node = has_render_node();
  f.software_forced = truthy(g_getenv("LIBGL_ALWAYS_SOFTWARE"));
  // Either variable counts as the user's choice, whatever its value, even "0".
  f.user_chose = g_getenv(kCpuPaintingVariable) != nullptr || g_getenv("WEBKIT_SKIA_GPU_PAINTING_THREADS") != nullptr;
  return f;
}

bool choose_web_painting() {
  if (!paint_on_cpu(painting_facts())) return false;
  // Overwrite is off, so a value set meanwhile is kept.
  g_setenv(kCpuPaintingVariable, "1", FALSE);
  return true;
}

}  // namespace zl::gtk
