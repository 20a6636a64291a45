/*
 * Checks when web content is painted on the CPU. paint_on_cpu decides from three facts, and
 * choose_web_painting reads the environment, sets the painting variable to "1" when it picks CPU
 * painting, and keeps a value the user has set.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include "platform/gtk/web_painting.hpp"

namespace {

using zl::gtk::PaintingFacts;
using zl::gtk::paint_on_cpu;

TEST(WebPainting, CpuWhereGlIsSoftwareAndNeverAgainstTheUser) {
  struct Case {
    const char* name;
    // By the case names the facts are, in order: a GPU exists, software GL is asked for, and the
    // user has chosen; in both cases with a user choice no CPU painting is forced.
    PaintingFacts facts;
    bool cpu;
  } cases[] = {
      {"no GPU: software GL", {false, false, false}, true},
      {"a GPU", {true, false, false}, false},
      {"a GPU, software GL asked for", {true, true, false}, true},
      {"no GPU, the user chose", {false, false, true}, false},
      {"software GL asked for, the user chose", {true, true, true}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(paint_on_cpu(c.facts), c.cpu) << c.name;
}

TEST(WebPainting, TheUsersValueIsKept) {
  g_setenv(zl::gtk::kCpuPaintingVariable, "0", TRUE);
  EXPECT_FALSE(zl::gtk::choose_web_painting());
  EXPECT_STREQ(g_getenv(zl::gtk::kCpuPaintingVariable), "0");
  g_unsetenv(zl::gtk::kCpuPaintingVariable);
}

TEST(WebPainting, SoftwareGlForcedSetsCpuPainting) {
  // Both painting variables are cleared so that only LIBGL_ALWAYS_SOFTWARE decides; everything set
  // is unset again, because the environment is shared by the whole test process.
  g_unsetenv(zl::gtk::kCpuPaintingVariable);
  g_unsetenv("WEBKIT_SKIA_GPU_PAINTING_THREADS");
  g_setenv("LIBGL_ALWAYS_SOFTWARE", "1", TRUE);
  EXPECT_TRUE(zl::gtk::choose_web_painting());
  EXPECT_STREQ(g_getenv(zl::gtk::kCpuPaintingVariable), "1");
  g_unsetenv(zl::gtk::kCpuPaintingVariable);
  g_unsetenv("LIBGL_ALWAYS_SOFTWARE");
}

}  // namespace
