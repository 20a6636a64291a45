// The image commands against picture bombs: the size in the header decides before any pixel
// is decoded, and decoding never happens on the calling (main) thread.
#include <gtest/gtest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <zlib.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <latch>
#include <fstream>
#include <future>
#include <thread>

#include "framework/app.hpp"
#include "framework/invoke_key.hpp"
#include "framework/plugins/image_decode.hpp"
#include "framework/plugins/image_plugin.hpp"
#include "framework/task_pool.hpp"
#include "window/main_window.hpp"
#include "fake_platform.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A real picture of the given size and format, encoded by the platform.
Bytes encoded(int width, int height, const char* format) {
  // RGB without alpha, 8 bits per sample.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  // These four bytes come back as the first and last decoded pixel's RGBA in the tests below.
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  // An unsupported format fails the test but still returns, with whatever bytes were written.
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr)) << format;
  // The bytes are copied before the buffer is freed.
  Bytes out(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  // Writes `v` most significant byte first, the byte order of PNG integers.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A small PNG whose header announces width × height: a picture bomb of a few hundred bytes.
Bytes png_announcing(std::uint32_t width, std::uint32_t height) {
  // Starting from a real 1×1 PNG keeps every other part of the file valid.
  Bytes png = encoded(1, 1, "png");
  // Signature (8), IHDR length (4), "IHDR" (4), width, height, 5 more bytes, CRC.
  put_be32(png, 16, width);
  put_be32(png, 20, height);
  // The CRC covers the 4 type bytes plus 13 data bytes, which is 17 bytes from offset 12, and is
  // stored right after them at 29. A wrong CRC would let the decoder refuse the file for another
  // reason, so the size alone decides.
  put_be32(png, 29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
  return png;
}

TEST(ImageDecode, PixelLimitIsCheckedFromTheHeader) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint64_t max_pixels;
    std::string error;  // empty: decoded
  };
  const std::string too_large = "the picture is too large: ";
  const std::vector<Case> cases = {
      {"png at the limit", encoded(64, 48, "png"), 64 * 48, ""},
      {"png one pixel over", encoded(64, 48, "png"), 64 * 48 - 1, too_large + "64 × 48 pixels (at most 3071)"},
      {"jpeg over", encoded(64, 48, "jpeg"), 1000, too_large + "64 × 48 pixels (at most 1000)"},
      {"bmp over", encoded(64, 48, "bmp"), 1000, too_large + "64 × 48 pixels (at most 1000)"},
      {"png bomb", png_announcing(20000, 20000), zl::fw::MAX_IMAGE_PIXELS,
       too_large + "20000 × 20000 pixels (at most " + std::to_string(zl::fw::MAX_IMAGE_PIXELS) + ")"},
      {"long thin bomb", png_announcing(1000000, 101), zl::fw::MAX_IMAGE_PIXELS,
       too_large + "1000000 × 101 pixels (at most " + std::to_string(zl::fw::MAX_IMAGE_PIXELS) + ")"},
      {"not a picture", Bytes{1, 2, 3}, zl::fw::MAX_IMAGE_PIXELS, "the bytes are not an image this platform can decode"},
      {"empty", Bytes{}, zl::fw::MAX_IMAGE_PIXELS, "the bytes are not an image this platform can decode"},
  };
  for (const auto& c : cases) {
    // The result is either the decoded image or the error text.
    auto r = zl::fw::decode_image_bytes(c.bytes, c.max_pixels);
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<zl::fw::ImageResource>(r)) << c.name << ": " << std::get<std::string>(r);
      const auto& image = std::get<zl::fw::ImageResource>(r);
      EXPECT_EQ(image.width, 64u) << c.name;
      EXPECT_EQ(image.height, 48u) << c.name;
      // Four bytes per pixel: 64 × 48 × 4 = 12,288.
      EXPECT_EQ(image.rgba.size(), 64u * 48 * 4) << c.name;
      EXPECT_EQ((Bytes(image.rgba.begin(), image.rgba.begin() + 4)), (Bytes{0x33, 0x66, 0xcc, 0xff})) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.name;
      EXPECT_EQ(std::get<std::string>(r), c.error) << c.name;
    }
  }
}

// Builds an App on `FakePlatform` from the embedded assets without creating a window. It then
// sends image commands through `handle_invoke`, as the page would.
class ImageCommands : public testing::Test {
 protected:
  void SetUp() override {
    auto fake = std::make_unique<zl::test::FakePlatform>();
    // The raw pointer is taken before ownership moves into the builder. The app keeps the platform
    // alive for the test's lifetime.
    platform = fake.get();
    zl::fw::AppBuilder builder;
    // Every message must carry this key or it is refused.
    key = builder.invoke_key();
    builder.platform(std::move(fake));
    auto built = builder.build(zl::config::build_config(zl::assets::embedded_asset_store()), {});
    ASSERT_TRUE(built.app) << built.error;
    app = std::move(built.app);
  }

  struct Answer {
    zl::fw::CommandReply reply;
    std::thread::id thread;
  };
  // The answer, or a failure "no answer" when none came within 20 s (a blocked thread stays so).
  Answer call(const std::string& cmd, nlohmann::json payload) {
    // Shared ownership keeps the promise alive if the resolver runs after `call` has given up
    // waiting.
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    nlohmann::json msg = {{"cmd", cmd}, {"payload", std::move(payload)}, {"key", key}};
    app->handle_invoke({msg.dump(), "zandor://localhost/", "main", "main"},
                       [answer](zl::fw::CommandReply r) { answer->set_value({std::move(r), std::this_thread::get_id()}); });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
      return {zl::fw::CommandReply::failure("no answer"), {}};
    return future.get();
  }

  // Whether the embedded start page is served within 20 s.
  bool asset_served() {
    // Shared for the same reason as in `call`.
    auto served = std::make_shared<std::promise<int>>();
    auto future = served->get_future();
    // Calls the scheme handler the core passed to `init`, just as the web view would for a page
    // file.
    platform->settings.scheme_handler("zandor://localhost/index.html",
                                      [served](zl::fw::SchemeResponse r) { served->set_value(r.status); });
    return future.wait_for(std::chrono::seconds(20)) == std::future_status::ready && future.get() == 200;
  }

  zl::test::FakePlatform* platform = nullptr;
  std::unique_ptr<zl::fw::App> app;
  std::string key;
};

TEST_F(ImageCommands, BombsAreRefusedAndNothingIsDecodedOnTheCallingThread) {
  const std::string bomb_text = "the picture is too large: 20000 × 20000 pixels (at most " +
                                std::to_string(zl::fw::MAX_IMAGE_PIXELS) + ")";
  const Bytes bomb = png_announcing(20000, 20000);
  const std::string path = testing::TempDir() + "zl-bomb.png";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bomb.data()), std::streamsize(bomb.size()));
  const std::string small = testing::TempDir() + "zl-small.png";
  const Bytes png = encoded(64, 48, "png");
  std::ofstream(small, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));

  struct Case {
    std::string cmd;
    nlohmann::json args;
    std::string error;  // empty: a resource id
  };
  const std::vector<Case> cases = {
      {"plugin:image|from_bytes", {{"bytes", bomb}}, bomb_text},
      {"plugin:image|from_path", {{"path", path}}, bomb_text},
      {"plugin:image|from_bytes", {{"bytes", png}}, ""},
      {"plugin:image|from_path", {{"path", small}}, ""},
      {"plugin:image|from_path", {{"path", testing::TempDir() + "zl-missing.png"}},
       "Failed to open file “" + testing::TempDir() + "zl-missing.png”: No such file or directory"},
  };
  for (const auto& c : cases) {
    Answer a = call(c.cmd, c.args);
    // Every answer, including refusals, must come from another thread.
    EXPECT_NE(a.thread, std::this_thread::get_id()) << c.cmd;
    if (c.error.empty()) {
      ASSERT_TRUE(a.reply.ok) << c.cmd << ": " << a.reply.error;
      // A successful decode gives a resource id, and its size must be 64 × 48.
      EXPECT_EQ(call("plugin:image|size", {{"rid", a.reply.value}}).reply.value, (nlohmann::json{{"width", 64}, {"height", 48}}));
    } else {
      EXPECT_FALSE(a.reply.ok) << c.cmd;
      EXPECT_EQ(a.reply.error, c.error) << c.cmd;
    }
  }
  // Removes both temporary files so later runs start clean.
  std::remove(path.c_str());
  std::remove(small.c_str());
}

TEST_F(ImageCommands, OnlyRegularFilesAreReadAndNothingBlocksTheAssets) {
  // The process id keeps parallel runs from clashing on the FIFO name.
  const std::string fifo = testing::TempDir() + "zl-fifo-" + std::to_string(::getpid());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string why;
  };
  const std::vector<Case> cases = {
      {fifo, "not a regular file"},            // would wait for a writer for ever
      {"/dev/zero", "not a regular file"},     // would never end
      {testing::TempDir(), "not a regular file"},
  };
  for (const auto& c : cases) {
    Answer a = call("plugin:image|from_path", {{"path", c.path}});
    EXPECT_FALSE(a.reply.ok) << c.path;
    // A FIFO, a device and a directory are all refused by type, before any read.
    EXPECT_EQ(a.reply.error, "Failed to open file “" + c.path + "”: " + c.why);
  }
  // More such calls than there are worker threads of any pool: the embedded files are still served.
  std::vector<std::future<Answer>> many;
  for (int i = 0; i < 24; ++i)
    many.push_back(std::async(std::launch::async, [&] { return call("plugin:image|from_path", {{"path", fifo}}); }));
  EXPECT_TRUE(asset_served());
  // Each call must still get a real reply within the 20-second wait.
  for (auto& f : many) EXPECT_NE(f.get().reply.error, "no answer");
  std::remove(fifo.c_str());
}

TEST_F(ImageCommands, BusyImageThreadsNeverHoldUpTheAssets) {
  // Every image thread held (as by reads of a very slow disk): a file of the page is served all
  // the same, and an image call waits its turn.
  std::latch release(1);
  // Each pool task counts down and then waits on `release`, so once `held` reaches zero every
  // image worker is occupied.
  std::latch held(zl::fw::IMAGE_WORKERS);
  for (std::size_t i = 0; i < zl::fw::IMAGE_WORKERS; ++i)
    zl::fw::image_pool().spawn([&] {
      held.count_down();
      release.wait();
    });
  held.wait();
  // This call can only queue behind the held workers.
  auto size = std::async(std::launch::async, [&] { return call("plugin:image|size", {{"rid", 12345}}); });
  EXPECT_TRUE(asset_served());
  // Still pending while the asset was served, so assets do not depend on the image workers.
  EXPECT_EQ(size.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // still queued
  // Once the workers are freed, the queued call runs and reports the unknown id 12345.
  release.count_down();
  EXPECT_EQ(size.get().reply.error, "no image with this resource id");
}

TEST_F(ImageCommands, PixelsGoToThePageAsBytesUpToTheirLimit) {
  struct Case {
    int width, height;
    std::string error;  // empty: the pixels come back
  };
  const std::vector<Case> cases = {
      {64, 48, ""},
      {4096, 4096, ""},  // exactly MAX_RGBA_REPLY_BYTES
      {4097, 4096, zl::fw::pixels_too_large_text(4097, 4096)},
  };
  for (const auto& c : cases) {
    Answer made = call("plugin:image|from_bytes", {{"bytes", encoded(c.width, c.height, "png")}});
    ASSERT_TRUE(made.reply.ok) << made.reply.error;
    Answer pixels = call("plugin:image|rgba", {{"rid", made.reply.value}});
    if (c.error.empty()) {
      ASSERT_TRUE(pixels.reply.ok) << pixels.reply.error;
      ASSERT_TRUE(pixels.reply.bytes);
      ASSERT_EQ(pixels.reply.bytes->size(), std::size_t(c.width) * c.height * 4);
      // The last pixel carries the fill value, so the whole buffer was filled.
      EXPECT_EQ((Bytes(pixels.reply.bytes->end() - 4, pixels.reply.bytes->end())), (Bytes{0x33, 0x66, 0xcc, 0xff}));
    } else {
      EXPECT_FALSE(pixels.reply.ok);
      EXPECT_EQ(pixels.reply.error, c.error);
    }
    // Closing each resource keeps images from piling up across cases.
    EXPECT_TRUE(call("plugin:resources|close", {{"rid", made.reply.value}}).reply.ok);
  }
  // 16,777,216 = 4096 × 4096 pixels, the byte limit divided by four.
  EXPECT_EQ(zl::fw::pixels_too_large_text(8000, 8000),
            "the picture is too large to hand over its pixels: 8000 × 8000 pixels (at most 16777216)");
}

}  // namespace

TEST_F(ImageCommands, NewImageSizeIsCheckedWithoutWrapAround) {
  const std::string mismatch = "rgba length does not match width × height × 4";
  struct Case {
    std::uint64_t width, height;
    std::vector<int> rgba;
    std::string error;  // empty: a resource id
  };
  const std::vector<Case> cases = {
      {1, 1, {1, 2, 3, 4}, ""},
      {2, 1, {1, 2, 3, 4}, mismatch},
      {1u << 31, 1u << 31, {}, mismatch},  // × 4 is 2^64, which wraps to 0 in 64 bits
      {4294967295u, 4294967295u, {}, mismatch},
      {1u << 30, 4, {}, mismatch},
  };
  for (const auto& c : cases) {
    // An empty rgba list checks that the length test does not wrap to a match.
    Answer a = call("plugin:image|new", {{"rgba", c.rgba}, {"width", c.width}, {"height", c.height}});
    if (c.error.empty()) {
      EXPECT_TRUE(a.reply.ok) << c.width << " × " << c.height << ": " << a.reply.error;
    } else {
      EXPECT_FALSE(a.reply.ok) << c.width << " × " << c.height;
      EXPECT_EQ(a.reply.error, c.error) << c.width << " × " << c.height;
    }
  }
}
