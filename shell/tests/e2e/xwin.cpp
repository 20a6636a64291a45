// A small X11 helper for the end-to-end tests: find a window by its title, grab its
// pixels as PPM, and ask it to close the way a window manager would.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Windows of other clients may vanish between listing them and asking about them; such a
// window is simply not the one searched for. Any other X error still ends the helper.
int ignore_vanished_windows(Display* d, XErrorEvent* e) {
  if (e->error_code == BadWindow || e->error_code == BadDrawable || e->error_code == BadMatch) return 0;
  char text[256];
  XGetErrorText(d, e->error_code, text, sizeof text);
  std::fprintf(stderr, "xwin: X error: %s\n", text);
  std::exit(3);
}

std::string title_of(Display* d, Window w) {
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data) {
    out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return out;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

// Visits every viewable window below `root`, depth first, with its attributes; stops at the
// first visit that returns true and gives that window (0 when none did).
template <typename Visit>
Window walk_viewable(Display* d, Window root, Visit visit) {
  Window parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
  Window hit = 0;
  for (unsigned int i = 0; i < n && !hit; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && visit(children[i], a))
      hit = children[i];
    if (!hit) hit = walk_viewable(d, children[i], visit);
  }
  if (children) XFree(children);
  return hit;
}

Window find(Display* d, Window root, const std::string& title) {
  return walk_viewable(d, root, [&](Window w, const XWindowAttributes&) { return title_of(d, w) == title; });
}

int grab(Display* d, Window w, const char* path) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return 1;
  XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return 1;
  FILE* f = std::fopen(path, "wb");
  if (!f) return 1;
  std::fprintf(f, "P6\n%d %d\n255\n", a.width, a.height);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      unsigned char rgb[3] = {static_cast<unsigned char>((p & img->red_mask) >> 16),
                              static_cast<unsigned char>((p & img->green_mask) >> 8),
                              static_cast<unsigned char>(p & img->blue_mask)};
      std::fwrite(rgb, 1, 3, f);
    }
  std::fclose(f);
  XDestroyImage(img);
  return 0;
}

// Every viewable window with a title, a line each: "ID WIDTHxHEIGHT+X+Y TITLE".
void list(Display* d, Window root) {
  walk_viewable(d, root, [&](Window w, const XWindowAttributes& a) {
    const std::string title = title_of(d, w);
    if (!title.empty()) std::printf("%lu %dx%d+%d+%d %s\n", w, a.width, a.height, a.x, a.y, title.c_str());
    return false;
  });
}

int close_window(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  // A flush alone is not enough: the helper exits right after, and the X server can drop the
  // requests of a client that has hung up before it reads them. Wait until it has handled it.
  XSync(d, False);
  return 0;
}

// Makes and destroys titled windows for `seconds`, so that a search meets windows that vanish
// under it.
int churn(Display* d, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  Window alive[32] = {};
  for (unsigned i = 0; std::chrono::steady_clock::now() < end; ++i) {
    Window& slot = alive[i % 32];
    if (slot) XDestroyWindow(d, slot);
    slot = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XStoreName(d, slot, "churn");
    XMapWindow(d, slot);
    XFlush(d);
  }
  return 0;
}

// A real left click at (x, y) inside the window, as the X server would deliver a user's.
int click(Display* d, Window w, int x, int y) {
  Window child;
  int rx = 0, ry = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
  XTestFakeMotionEvent(d, -1, rx, ry, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, 20);
  XFlush(d);
  XSync(d, False);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (argc < 3 && std::string(argv[1]) != "list")) {
    std::fprintf(stderr, "usage: xwin find TITLE [TIMEOUT_MS] | list | grab ID|root FILE.ppm | close ID | click ID X Y | churn SECONDS\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "xwin: cannot open display\n");
    return 2;
  }
  std::string cmd = argv[1];
  XSetErrorHandler(ignore_vanished_windows);
  if (cmd == "churn") return churn(d, std::atof(argv[2]));
  if (cmd == "find") {
    // Windows come and go while the tree is walked (a window manager's frames, other programs'
    // windows); a window gone between listing and asking is skipped, not an error.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    int timeout = argc > 3 ? std::atoi(argv[3]) : 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
      if (Window w = find(d, DefaultRootWindow(d), argv[2])) {
        std::printf("%lu\n", w);
        return 0;
      }
      if (std::chrono::steady_clock::now() >= end) return 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (cmd == "list") {
    list(d, DefaultRootWindow(d));
    return 0;
  }
  Window w = std::string(argv[2]) == "root" ? DefaultRootWindow(d) : std::strtoul(argv[2], nullptr, 10);
  if (cmd == "grab" && argc > 3) return grab(d, w, argv[3]);
  if (cmd == "close") return close_window(d, w);
  if (cmd == "click" && argc > 4) return click(d, w, std::atoi(argv[3]), std::atoi(argv[4]));
  return 2;
}
