#pragma once
// How the web view paints pages on this machine. WebKitGTK paints with Skia on the GPU, from
// worker threads; on Mesa's software GL driver (no GPU) those threads crash the page process
// now and then (a segfault in swrast_dri.so from SkiaGPUWorker). Where GL is software anyway,
// Skia's own CPU painting removes that crash (figures in the README's platform notes).
#include <string>

namespace zl::gtk {

// What decides it, as read from the machine.
struct PaintingFacts {
  bool render_node = false;     // a GPU's render node (/dev/dri/renderD*) is there
  bool software_forced = false;  // LIBGL_ALWAYS_SOFTWARE asks Mesa for software GL
  bool user_chose = false;       // the user set one of WebKit's Skia variables: theirs holds
};

// The variable WebKit reads and the value that makes it paint on the CPU.
inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// True when pages are to be painted on the CPU.
bool paint_on_cpu(const PaintingFacts& facts);

// The facts of this machine and environment.
PaintingFacts painting_facts();

// Sets the variable where paint_on_cpu says so; to be called before WebKit starts a web
// process. Returns whether it did.
bool choose_web_painting();

}  // namespace zl::gtk
