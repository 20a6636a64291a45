#include "framework/plugins/image_decode.hpp"

#include "framework/excerpt.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace zl::fw {

namespace {

constexpr std::size_t CHUNK = 64 * 1024;

std::string too_large_text(int width, int height, std::uint64_t max_pixels) {
  return "the picture is too large: " + std::to_string(width) + " × " + std::to_string(height) + " pixels (at most " +
         std::to_string(max_pixels) + ")";
}

std::optional<ImageResource> from_pixbuf(GdkPixbuf* decoded) {
  if (!decoded) return std::nullopt;
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  if (!rgba) return std::nullopt;
  ImageResource out;
  out.width = gdk_pixbuf_get_width(rgba);
  out.height = gdk_pixbuf_get_height(rgba);
  out.rgba.resize(std::size_t(out.width) * out.height * 4);
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  for (std::uint32_t y = 0; y < out.height; ++y)
    std::memcpy(out.rgba.data() + std::size_t(y) * out.width * 4, px + std::size_t(y) * stride, out.width * 4);
  g_object_unref(rgba);
  return out;
}

// A pixbuf loader fed in chunks that stops at the header when the announced size is over the limit.
class LimitedLoader {
 public:
  explicit LimitedLoader(std::uint64_t max_pixels) : loader_(gdk_pixbuf_loader_new()), max_pixels_(max_pixels) {
    g_signal_connect(loader_, "size-prepared", G_CALLBACK(on_size), this);
  }
  ~LimitedLoader() {
    if (!closed_) gdk_pixbuf_loader_close(loader_, nullptr);
    g_object_unref(loader_);
  }
  LimitedLoader(const LimitedLoader&) = delete;
  LimitedLoader& operator=(const LimitedLoader&) = delete;

  // False once the data is refused or broken; feed no more then.
  bool write(const std::uint8_t* data, std::size_t size) {
    if (refusal_ || failed_) return false;
    for (std::size_t at = 0; at < size && !refusal_; at += CHUNK) {
      if (!gdk_pixbuf_loader_write(loader_, data + at, std::min(CHUNK, size - at), nullptr)) failed_ = true;
      if (failed_) return false;
    }
    return !refusal_;
  }

  // The picture, or `undecodable` (or the size refusal) as the error text.
  DecodeResult finish(const std::string& undecodable) {
    closed_ = true;
    const bool closed_ok = gdk_pixbuf_loader_close(loader_, nullptr);
    if (refusal_) return *refusal_;
    if (failed_ || !closed_ok) return undecodable;
    auto image = from_pixbuf(gdk_pixbuf_loader_get_pixbuf(loader_));
    if (!image) return undecodable;
    return std::move(*image);
  }

 private:
  static void on_size(GdkPixbufLoader* loader, int width, int height, gpointer self) {
    auto* me = static_cast<LimitedLoader*>(self);
    if (width > 0 && height > 0 && std::uint64_t(width) * std::uint64_t(height) <= me->max_pixels_) return;
    me->refusal_ = too_large_text(width, height, me->max_pixels_);
    // A size of 0 × 0 tells the format module to stop and take no pixel memory.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }

  GdkPixbufLoader* loader_;
  std::uint64_t max_pixels_;
  std::optional<std::string> refusal_;
  bool failed_ = false;
  bool closed_ = false;
};

}  // namespace

DecodeResult decode_image_bytes(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
  LimitedLoader loader(max_pixels);
  loader.write(bytes.data(), bytes.size());
  return loader.finish("the bytes are not an image this platform can decode");
}

DecodeResult decode_image_file(const std::string& path, std::uint64_t max_pixels) {
  auto cannot_open = [&](const std::string& why) { return "Failed to open file “" + excerpt(path) + "”: " + why; };
  // Only a regular file is read: opening a named pipe waits for a writer, and reading a device
  // may never end. The check comes first; the open cannot block (O_NONBLOCK) and the opened
  // file is checked again, in case the name changed in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return cannot_open(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return cannot_open("not a regular file");
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return cannot_open(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return cannot_open("not a regular file");

  LimitedLoader loader(max_pixels);
  std::vector<std::uint8_t> buf(CHUNK);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // A file that has no data ready (some kernel files) is not waited for.
      return "cannot read the image: " + std::string(errno == EAGAIN ? "no data ready to read" : std::strerror(errno));
    }
    if (!loader.write(buf.data(), static_cast<std::size_t>(n))) break;
  }
  return loader.finish("cannot read the image");
}

}  // namespace zl::fw
