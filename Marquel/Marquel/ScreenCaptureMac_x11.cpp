// X11 screen grabber: the root window through MIT-SHM (plain XGetImage without it), the pointer
// from XQueryPointer, and the control panel with every window above it blacked out.
#include "ScreenCaptureMac.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "vmolog.h"

namespace qdImglib {

namespace {
vmo::logapi::Logger gScreenCaptureX11Log("ScreenCaptureInput");

// Xlib reports errors through process-wide handlers; a request's error arrives on the thread
// that waits for its reply, so the code is kept per thread.
thread_local int tlXError = 0;

int onXError(Display*, XErrorEvent* e) {
  tlXError = e->error_code;
  return 0;
}

// The connection is lost: the capturer is marked bad by its exit handler; never exit here.
int onXIOError(Display*) { return 0; }

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(onXError);
    XSetIOErrorHandler(onXIOError);
  });
}

class X11ScreenGrabber : public ScreenGrabber {
public:
  X11ScreenGrabber(Display* dpy, Window panel) : dpy_(dpy), root_(DefaultRootWindow(dpy)), panel_(panel) {
    XSetIOErrorExitHandler(dpy_, &X11ScreenGrabber::onIOExit, this);
    int major = 0, minor = 0;
    Bool pixmaps = False;
    shm_ = XShmQueryExtension(dpy_) && XShmQueryVersion(dpy_, &major, &minor, &pixmaps);
  }
  ~X11ScreenGrabber() override {
    if (good_) releaseShm();
    // A broken connection is still closed; its requests fail at once without the server.
    XCloseDisplay(dpy_);
  }

  bool good() const override { return good_; }

  bool grab(ScreenShot& shot) override {
    if (!good_) return false;
    tlXError = 0;
    XWindowAttributes ra{};
    if (!XGetWindowAttributes(dpy_, root_, &ra) || ra.width <= 0 || ra.height <= 0) return fail("root attributes");
    const unsigned w = unsigned(ra.width), h = unsigned(ra.height);
    XImage* img = nullptr;
    bool own = false;
    if (shm_) {
      if (!ensureShm(ra, w, h) || !XShmGetImage(dpy_, root_, shmImage_, 0, 0, AllPlanes)) return fail("XShmGetImage");
      img = shmImage_;
    } else {
      img = XGetImage(dpy_, root_, 0, 0, w, h, AllPlanes, ZPixmap);
      if (!img) return fail("XGetImage");
      own = true;
    }
    if (tlXError) {
      if (own) XDestroyImage(img);
      return fail("X error during the capture");
    }
    const bool ok = copyImage(img, w, h, shot);
    if (own) XDestroyImage(img);
    if (!ok) return false;
    blackOutPanel(shot);
    Window r = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    tlXError = 0;
    if (XQueryPointer(dpy_, root_, &r, &child, &rx, &ry, &wx, &wy, &mask)) {
      shot.cursorX = rx;
      shot.cursorY = ry;
    }
    return true;
  }

private:
  static void onIOExit(Display*, void* self) { static_cast<X11ScreenGrabber*>(self)->good_ = false; }

  bool fail(const char* what) {
    // The server refused a request on the root window: rebuild the capturer.
    good_ = false;
    VMOLOG(gScreenCaptureX11Log, 3, "screen capture failed: " << what << " (X error " << tlXError << ")");
    return false;
  }

  bool ensureShm(const XWindowAttributes& ra, unsigned w, unsigned h) {
    if (shmImage_ && unsigned(shmImage_->width) == w && unsigned(shmImage_->height) == h) return true;
    releaseShm();
    shmImage_ = XShmCreateImage(dpy_, ra.visual, unsigned(ra.depth), ZPixmap, nullptr, &shmInfo_, w, h);
    if (!shmImage_) return false;
    const size_t size = size_t(shmImage_->bytes_per_line) * size_t(shmImage_->height);
    shmInfo_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shmInfo_.shmid < 0) {
      XDestroyImage(shmImage_);
      shmImage_ = nullptr;
      return false;
    }
    shmInfo_.shmaddr = shmImage_->data = static_cast<char*>(shmat(shmInfo_.shmid, nullptr, 0));
    shmInfo_.readOnly = False;
    const bool attached = shmInfo_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy_, &shmInfo_);
    XSync(dpy_, False);
    // Removed now: the segment goes away with the last detach, even if this process dies.
    shmctl(shmInfo_.shmid, IPC_RMID, nullptr);
    if (!attached || tlXError) {
      if (shmInfo_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shmInfo_.shmaddr);
      shmImage_->data = nullptr;
      XDestroyImage(shmImage_);
      shmImage_ = nullptr;
      shm_ = false;  // a server that cannot attach: plain XGetImage from now on
      tlXError = 0;
      return false;
    }
    shmAttached_ = true;
    return true;
  }

  void releaseShm() {
    if (!shmImage_) return;
    if (shmAttached_) XShmDetach(dpy_, &shmInfo_);
    XSync(dpy_, False);
    shmdt(shmInfo_.shmaddr);
    shmImage_->data = nullptr;
    XDestroyImage(shmImage_);
    shmImage_ = nullptr;
    shmAttached_ = false;
  }

  // 32-bit little-endian ZPixmap with blue, green, red in the low three bytes only.
  bool copyImage(XImage* img, unsigned w, unsigned h, ScreenShot& shot) {
    const bool layout = img->format == ZPixmap && img->bits_per_pixel == 32 && img->byte_order == LSBFirst &&
                        img->red_mask == 0xFF0000 && img->green_mask == 0xFF00 && img->blue_mask == 0xFF &&
                        unsigned(img->width) >= w && unsigned(img->height) >= h &&
                        img->bytes_per_line >= int(w * 4) && img->data;
    if (!layout) {
      if (unsupported_++ % 16 == 0)
        VMOLOG(gScreenCaptureX11Log, 4, "unsupported screen image: " << img->bits_per_pixel << " bits a pixel, format "
                                                     << img->format << ", byte order " << img->byte_order);
      return false;
    }
    shot.width = w;
    shot.height = h;
    shot.pixels.resize(size_t(w) * h * 4);
    for (unsigned r = 0; r < h; ++r)
      std::memcpy(&shot.pixels[size_t(r) * w * 4], img->data + size_t(r) * size_t(img->bytes_per_line), size_t(w) * 4);
    return true;
  }

  // Plain X11 keeps no pixels under a window: the panel's top-level window and every root child
  // stacked above it are painted black instead of being left out.
  void blackOutPanel(ScreenShot& shot) {
    if (!panel_) return;
    tlXError = 0;
    Window top = panel_;
    for (;;) {
      Window r = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(dpy_, top, &r, &parent, &children, &n) || tlXError) {
        tlXError = 0;
        return;  // not a window (any more): nothing to leave out
      }
      if (children) XFree(children);
      if (parent == root_ || parent == 0) break;
      top = parent;
    }
    Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, root_, &r, &parent, &children, &n)) return;
    bool above = false;
    for (unsigned i = 0; i < n; ++i) {  // bottom to top
      if (children[i] == top) above = true;
      if (!above) continue;
      XWindowAttributes a{};
      if (!XGetWindowAttributes(dpy_, children[i], &a) || tlXError) {
        tlXError = 0;  // gone meanwhile: nothing to black out
        continue;
      }
      if (a.map_state != IsViewable) continue;
      fillBlack(shot, a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width);
    }
    if (children) XFree(children);
  }

  static void fillBlack(ScreenShot& shot, int x, int y, int w, int h) {
    const int64_t x0 = std::max<int64_t>(0, x), y0 = std::max<int64_t>(0, y);
    const int64_t x1 = std::min<int64_t>(shot.width, int64_t(x) + w), y1 = std::min<int64_t>(shot.height, int64_t(y) + h);
    if (x0 >= x1 || y0 >= y1) return;
    for (int64_t r = y0; r < y1; ++r)
      std::memset(&shot.pixels[(size_t(r) * shot.width + size_t(x0)) * 4], 0, size_t(x1 - x0) * 4);
  }

  Display* dpy_;
  Window root_;
  Window panel_;
  std::atomic<bool> good_{true};
  bool shm_ = false;
  bool shmAttached_ = false;
  XShmSegmentInfo shmInfo_{};
  XImage* shmImage_ = nullptr;
  unsigned unsupported_ = 0;
};
}  // namespace

std::unique_ptr<ScreenGrabber> CreateX11ScreenGrabber(unsigned long panelWindow) {
  installHandlers();
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return nullptr;
  return std::make_unique<X11ScreenGrabber>(dpy, Window(panelWindow));
}

}  // namespace qdImglib
