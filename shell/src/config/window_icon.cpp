/*
 * Decodes a PNG with gdk-pixbuf, adds an alpha channel and scales the image to a square of the
 * standard edge. It then copies the pixels row by row into a tightly packed RGBA buffer. Each
 * failure path leaves the result empty.
 */
#include "config/window_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

namespace zl::config {

std::uint32_t standard_icon_size(int reported) { return reported < 1 ? 32u : static_cast<std::uint32_t>(reported); }

std::optional<WindowIcon> load_window_icon(std::span<const std::uint8_t> png, int reported_size) {
  if (png.empty()) return std::nullopt;
  const std::uint32_t size = standard_icon_size(reported_size);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* decoded = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<WindowIcon> icon;
  if (decoded) {
    // Makes sure there are four channels, so each copied pixel is four bytes; an image without
    // alpha becomes opaque.
    GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
    GdkPixbuf* scaled = with_alpha ? gdk_pixbuf_scale_simple(with_alpha, size, size, GDK_INTERP_HYPER) : nullptr;
    if (scaled && gdk_pixbuf_get_n_channels(scaled) == 4 && gdk_pixbuf_get_bits_per_sample(scaled) == 8) {
      WindowIcon out;
      out.width = out.height = size;
      out.rgba.resize(std::size_t(size) * size * 4);
      const guchar* pixels = gdk_pixbuf_read_pixels(scaled);
      const int stride = gdk_pixbuf_get_rowstride(scaled);
      // Rows in the pixbuf may be padded to `stride` bytes, so each row of size*4 bytes is copied
      // on its own; for size 48 that is 192 bytes per row.
      for (std::uint32_t y = 0; y < size; ++y)
        std::memcpy(out.rgba.data() + std::size_t(y) * size * 4, pixels + std::size_t(y) * stride, size * 4);
      icon = std::move(out);
    }
    if (scaled) g_object_unref(scaled);
    if (with_alpha) g_object_unref(with_alpha);
  } else if (!ok) {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

}  // namespace zl::config
