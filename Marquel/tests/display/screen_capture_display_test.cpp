// Screen capture against a real X server: the wrapper's Xvfb (1024x768x24) or one started here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../FakeEngine.h"
#include "QdRenderFrame.h"
#include "RecordSettings.h"
#include "ScreenCaptureInput.h"
#include "ScreenCaptureMac.h"
#include "VideoSwitch.h"

extern char** environ;

using namespace qdImglib;

namespace {

constexpr unsigned kW = 1280, kH = 720;

// A client connection for drawing windows; skips the test without a display.
class XClient {
public:
  XClient() : dpy(XOpenDisplay(nullptr)) {}
  ~XClient() {
    if (dpy) XCloseDisplay(dpy);
  }
  // A mapped window of one colour (0xRRGGBB), drawn by the server as its background.
  Window window(int x, int y, unsigned w, unsigned h, unsigned long rgb) {
    XSetWindowAttributes a{};
    a.background_pixel = rgb;
    a.override_redirect = True;
    Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, w, h, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
    XMapRaised(dpy, win);
    XSync(dpy, False);
    return win;
  }
  void rootColour(unsigned long rgb) {
    XSetWindowBackground(dpy, DefaultRootWindow(dpy), rgb);
    XClearWindow(dpy, DefaultRootWindow(dpy));
    XSync(dpy, False);
  }
  void pointer(int x, int y) {
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, x, y);
    XSync(dpy, False);
  }
  Display* dpy;
};

#define REQUIRE_DISPLAY(client)                                                               \
  if (!(client).dpy) GTEST_SKIP() << "no X display: run through with_xvfb.sh (needs xvfb-run)"; \
  if (DisplayWidth((client).dpy, 0) != 1024 || DisplayHeight((client).dpy, 0) != 768 ||        \
      DefaultDepth((client).dpy, 0) != 24)                                                    \
  GTEST_SKIP() << "the display is not the expected 1024x768x24 screen"

// Blue, green, red of a 3-byte picture pixel as 0xRRGGBB.
unsigned long rgbAt(const uint8_t* plane, unsigned stride, unsigned x, unsigned y) {
  const uint8_t* p = plane + size_t(y) * stride + size_t(x) * 3;
  return (unsigned long)p[2] << 16 | (unsigned long)p[1] << 8 | p[0];
}

// Drives the input as the switch's input thread would: ten dropped reads, then a capture.
void captureThroughTheInput(XClient& x) {
  x.rootColour(0x303030);
  x.window(100, 100, 200, 150, 0xFF8000);
  x.pointer(512, 384);
  FakeEngine::Registered();
  testing::internal::CaptureStdout();
  CRecordSettings settings;
  testing::internal::GetCapturedStdout();
  CVideoSwitch vs;
  ASSERT_TRUE(vs.setSettings(&settings));
  CScreenCaptureInput input(&vs);
  ASSERT_TRUE(input.init());
  QdRenderFrame frame(kW, kH, QdRenderFrame::RGB32), alpha(kW, kH, QdRenderFrame::ALPHA);
  QdRenderFrame* f = &frame;
  QdRenderFrame* a = &alpha;
  EXPECT_FALSE(input.readFrame(&a));  // not RGB32: refused before anything else
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(input.readFrame(&f)) << i;
  std::memset(frame.buffer, 0xAA, frame.length);
  ASSERT_TRUE(input.readFrame(&f));
  EXPECT_GT(frame.timeStamp, 0);
  EXPECT_EQ(frame.index, 0);
  EXPECT_EQ(frame.visibleWidth, int(kW));
  const unsigned stride = unsigned(frame.stride0);
  for (unsigned y = 0; y < kH; y += 7) {
    for (unsigned c = 0; c < 160; ++c) ASSERT_EQ(rgbAt(frame.plane0, stride, c, y), 0u) << c << "," << y;
    for (unsigned c = 1120; c < kW; ++c) ASSERT_EQ(rgbAt(frame.plane0, stride, c, y), 0u) << c << "," << y;
  }
  // Screen (200, 175), the window's middle, lands at 160 + 200 x 0.9375, 175 x 0.9375.
  EXPECT_EQ(rgbAt(frame.plane0, stride, 160 + 187, 164), 0xFF8000u);
  EXPECT_EQ(rgbAt(frame.plane0, stride, 160 + 20, 20), 0x303030u);
  EXPECT_EQ(rgbAt(frame.plane0, stride, 640, 360), 0x202020u);  // the pointer's tip
  EXPECT_EQ(rgbAt(frame.plane0, stride, 641, 362), 0xF0F0F0u);
  CaptureType type = CAPTURE_GDI;
  EXPECT_TRUE(input.getScreenCaptureType(type));
  EXPECT_EQ(type, CAPTURE_BEST);
  input.cleanup();
  EXPECT_FALSE(input.getScreenCaptureType(type));
}

TEST(ScreenCaptureDisplay, InputDropsTenThenLetterboxesTheScreen) {
  XClient x;
  REQUIRE_DISPLAY(x);
  captureThroughTheInput(x);
}

// An Xvfb of our own without MIT-SHM: the capture falls back to XGetImage.
TEST(ScreenCaptureDisplay, WithoutSharedMemoryTheSamePicture) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string fd = std::to_string(fds[1]);
  const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-extension", "MIT-SHM",
                        "-nolisten", "tcp", nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    close(fds[0]);
    close(fds[1]);
    GTEST_SKIP() << "Xvfb cannot be started here";
  }
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old ? old : "";
  std::unique_ptr<CScreenCaptureMac> survivor;
  if (!number.empty()) {
    setenv("DISPLAY", (":" + number).c_str(), 1);
    {
      XClient x;
      EXPECT_NE(x.dpy, nullptr);  // no ASSERT here: the server must still be stopped below
      int op = 0, ev = 0, err = 0;
      if (x.dpy) {
        EXPECT_FALSE(XQueryExtension(x.dpy, "MIT-SHM", &op, &ev, &err));
        captureThroughTheInput(x);
      }
    }
    survivor = std::make_unique<CScreenCaptureMac>(nullptr, 0, CreateX11ScreenGrabber(0));
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  if (survivor) {
    // The server is gone: the capture fails and marks itself bad; Xlib does not end the process.
    survivor->setCaptureDimentions(kW, kH, true);
    std::vector<uint8_t> dst(kW * 3 * kH);
    int64_t ts = 0, idx = 0;
    EXPECT_FALSE(survivor->ReadBuffer(dst.data(), unsigned(dst.size()), &ts, &idx));
    EXPECT_FALSE(survivor->isStillGood());
    survivor.reset();
  }
  if (old) setenv("DISPLAY", saved.c_str(), 1);
  else unsetenv("DISPLAY");
  ASSERT_FALSE(number.empty()) << "Xvfb did not report its display";
}

TEST(ScreenCaptureDisplay, PanelAndWindowsAboveItAreBlack) {
  XClient x;
  REQUIRE_DISPLAY(x);
  x.rootColour(0x303030);
  x.window(100, 100, 300, 200, 0x00C000);                  // below the panel
  const Window panel = x.window(150, 150, 100, 100, 0xC00000);
  x.window(600, 300, 100, 100, 0x0000C0);                  // above the panel
  auto grabber = CreateX11ScreenGrabber(panel);
  ASSERT_NE(grabber, nullptr);
  CScreenCaptureMac c(nullptr, int(panel), std::move(grabber));
  c.setCaptureDimentions(1024, 768, true);  // same size: a plain copy
  std::vector<uint8_t> dst(1024 * 3 * 768);
  int64_t ts = 0, idx = 0;
  ASSERT_TRUE(c.ReadBuffer(dst.data(), unsigned(dst.size()), &ts, &idx));
  EXPECT_EQ(rgbAt(dst.data(), 3072, 200, 200), 0u);        // the panel
  EXPECT_EQ(rgbAt(dst.data(), 3072, 650, 350), 0u);        // the window above it
  EXPECT_EQ(rgbAt(dst.data(), 3072, 120, 120), 0x00C000u);  // the window below, outside the panel
  EXPECT_EQ(rgbAt(dst.data(), 3072, 10, 10), 0x303030u);
  EXPECT_TRUE(c.isStillGood());

  // A panel id that names no window leaves nothing out and ends nothing.
  CScreenCaptureMac stray(nullptr, 0x7FFFFFF, CreateX11ScreenGrabber(0x7FFFFFF));
  stray.setCaptureDimentions(1024, 768, true);
  ASSERT_TRUE(stray.ReadBuffer(dst.data(), unsigned(dst.size()), &ts, &idx));
  EXPECT_EQ(rgbAt(dst.data(), 3072, 200, 200), 0xC00000u);
  EXPECT_TRUE(stray.isStillGood());
}

}  // namespace
