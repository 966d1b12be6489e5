// Debug window renderer; the tests that show windows need an X display (Xvfb in CI).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tools/renderer.h"
#include "vmolog.h"

namespace {

// Whether a window can be opened. The window module ends the process when it cannot reach a
// display, so a child process tries first.
bool DisplayAvailable() {
  // Computed once per process, on the first call. Later tests reuse the answer, so at most one
  // child is forked and a dead display costs its wait a single time.
  static const bool available = [] {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Quiet, but fd 2 must stay taken: a closed one would be reused for the X connection.
      const int devNull = ::open("/dev/null", O_WRONLY);
      // dup2 replaces descriptor 2 in one step, so the number is never free. If /dev/null cannot
      // be opened, the child keeps the inherited stderr.
      if (devNull >= 0) ::dup2(devNull, STDERR_FILENO);
      cv::namedWindow("probe");
      cv::destroyAllWindows();
      ::_exit(0);
    }
    if (pid < 0) return false;
    // A display that never answers counts as none.
    int status = 0;
    // Polls about 30 seconds at most: 3000 turns of 10 ms. With WNOHANG, waitpid returns 0 while
    // the child still runs and its pid once it has ended.
    for (int i = 0; i < 3000; ++i) {
      // Only a normal exit with status 0 counts as success. A child ended by a signal, or by the
      // window module with another status, means there is no display.
      if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
  }();
  return available;
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper the test itself would run on. The sanitizer check comes first, so no probe is forked in
// such a build.
#define REQUIRE_DISPLAY()                                                                     \
  do {                                                                                        \
    if (kThreadSanitizer)                                                                     \
      GTEST_SKIP() << "the window module runs on Qt, which is not instrumented; "             \
                      "ThreadSanitizer reports its internals";                                \
    if (!DisplayAvailable())                                                                  \
      GTEST_SKIP() << "no X display can be opened (DISPLAY unset or unreachable); run under " \
                      "xvfb-run to show windows";                                             \
  } while (0)

// Collects the renderer's log records.
class RendererLog {
public:
  RendererLog() {
    vmo::logapi::SetSeverityComponent("Renderer", vmo::logapi::trace);
    // The sink captures `this`, so the object has to stay at its address until the destructor
    // removes the sink by its id.
    id_ = vmo::logapi::AddRecordSink([this](std::string_view channel, int, std::string_view text) {
      if (channel != "Renderer") return;
      // Records can arrive from a producer thread while the test thread searches the lines, so
      // every access to lines_ takes this lock.
      std::lock_guard<std::mutex> lk(m_);
      lines_.emplace_back(text);
    });
  }
  // The destructor body runs before the members are destroyed, so the sink is removed while the
  // lock and the lines still exist.
  ~RendererLog() { vmo::logapi::RemoveRecordSink(id_); }
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> lk(m_);
    for (const std::string& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> lk(m_);
    int n = 0;
    // Adds 0 or 1 per record: a record that contains the text twice still counts once.
    for (const std::string& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }

private:
  std::mutex m_;
  std::vector<std::string> lines_;
  int id_;
};

}  // namespace

TEST(Renderer, TimesOutWithoutNewPixels) {
  RendererLog log;
  vmo::Renderer r;
  // Nothing was rendered, so this call has only its wait to run through. No window is opened and
  // the test needs no display.
  EXPECT_EQ(r.DoWork(), vmo::Renderer::kNoKey);
  EXPECT_TRUE(log.Has("Timeout waiting for render data"));
}

TEST(Renderer, WindowsAreKeyedByTheirText) {
  RendererLog log;
  vmo::Renderer r;
  // Two strings with equal text at different addresses: a table keyed by the pointer would accept
  // the second as a new window.
  std::string a = "preview", b = "preview";
  EXPECT_TRUE(r.AddWindow(a.c_str()));
  EXPECT_FALSE(r.AddWindow(a.c_str()));
  EXPECT_FALSE(r.AddWindow(b.c_str())) << "equal text names one window";
  EXPECT_TRUE(log.Has("Add Window: preview"));
  EXPECT_TRUE(r.WindowImage("preview").empty());
  {
    // The caller's name may be gone after the call: the renderer keeps its own copy.
    std::string temp = "mask";
    const unsigned char px[3] = {1, 2, 3};
    r.RenderWindowBGR(temp.c_str(), px, 1, 1);
  }
  // No AddWindow("mask") came before, so rendering to an unknown name has to create the entry
  // itself.
  EXPECT_EQ(r.WindowImage("mask").at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
  r.RemoveWindow("mask");
  EXPECT_TRUE(r.WindowImage("mask").empty());
  // Removing an unknown name has no expectation; the test only needs the call to return normally.
  r.RemoveWindow("never added");
}

TEST(Renderer, PixelLayoutsBecomeBgr) {
  RendererLog log;
  vmo::Renderer r;
  // red, green, blue, white in each layout
  const unsigned char rgb[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  const unsigned char bgr[] = {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255};
  // The alpha value 9 occurs in no colour here, so an alpha byte that slipped into the result
  // would show up in the comparison.
  const unsigned char rgba[] = {255, 0, 0, 9, 0, 255, 0, 9, 0, 0, 255, 9, 255, 255, 255, 9};
  const unsigned char bgra[] = {0, 0, 255, 9, 0, 255, 0, 9, 255, 0, 0, 9, 255, 255, 255, 9};
  r.RenderWindowRGB("rgb", rgb, 2, 2);
  r.RenderWindowBGR("bgr", bgr, 2, 2);
  r.RenderWindowRGBA("rgba", rgba, 2, 2);
  r.RenderWindowBGRA("bgra", bgra, 2, 2);
  // The BGR input doubles as the expected result for all four layouts: 2 x 2 pixels of 3 bytes, 12
  // bytes in all.
  const std::vector<uchar> want(std::begin(bgr), std::end(bgr));
  for (const char* name : {"rgb", "bgr", "rgba", "bgra"}) {
    const cv::Mat m = r.WindowImage(name);
    ASSERT_EQ(m.type(), CV_8UC3) << name;
    ASSERT_EQ(m.size(), cv::Size(2, 2)) << name;
    EXPECT_EQ(std::vector<uchar>(m.data, m.data + m.total() * m.elemSize()), want) << name;
  }
  EXPECT_TRUE(log.Has("RenderWindowRGB rgb"));
  EXPECT_TRUE(log.Has("RenderWindowBGRA bgra"));

  // A new size replaces the picture.
  const unsigned char one[] = {5, 6, 7};
  r.RenderWindowBGR("rgb", one, 1, 1);
  EXPECT_EQ(r.WindowImage("rgb").size(), cv::Size(1, 1));
}

TEST(Renderer, BadInputIsRefused) {
  RendererLog log;
  vmo::Renderer r;
  // Four bytes are enough because the calls must be refused before any pixel is read. The size
  // 2^20 by 2^20 gives 2^40 pixels, which also overflows a 32-bit product.
  const unsigned char px[4] = {};
  r.RenderWindowBGRA("w", nullptr, 2, 2);
  r.RenderWindowRGB("w", px, 0, 1);
  r.RenderWindowRGB("w", px, 1, -1);
  r.RenderWindowRGB("w", px, 1 << 20, 1 << 20);
  r.RenderWindowBGR(nullptr, px, 1, 1);
  EXPECT_TRUE(r.WindowImage("w").empty());
  // One record for each of the five render calls above. AddWindow(nullptr) comes after the count
  // and is not part of it.
  EXPECT_EQ(log.Count("refused"), 5);
  EXPECT_FALSE(r.AddWindow(nullptr));
  // Refused calls bring no new pixels.
  EXPECT_EQ(r.DoWork(), vmo::Renderer::kNoKey);
  EXPECT_TRUE(log.Has("Timeout waiting for render data"));
}

TEST(Renderer, ShowsTheLatestPixelsOnce) {
  REQUIRE_DISPLAY();
  RendererLog log;
  vmo::Renderer r;
  ASSERT_TRUE(r.AddWindow("never rendered"));  // empty: skipped, not an error
  cv::Mat first(48, 64, CV_8UC3, cv::Scalar(10, 20, 30));
  cv::Mat second(48, 64, CV_8UC3, cv::Scalar(40, 50, 60));
  // cv::Mat takes rows before columns, the renderer width before height, hence 48, 64 above and
  // 64, 48 here.
  r.RenderWindowBGR("view", first.data, 64, 48);
  r.RenderWindowBGR("view", second.data, 64, 48);
  const int key = r.DoWork();
  // A real key press would be returned too, so only Escape is excluded.
  EXPECT_NE(key, vmo::Renderer::kEscape);
  EXPECT_EQ(log.Count("Draw windows."), 1);
  EXPECT_EQ(r.WindowImage("view").at<cv::Vec3b>(0, 0), cv::Vec3b(40, 50, 60));
  // Both renders were one batch: the next call waits and times out.
  EXPECT_EQ(r.DoWork(), vmo::Renderer::kNoKey);
  EXPECT_EQ(log.Count("Draw windows."), 1);
  EXPECT_TRUE(log.Has("Timeout waiting for render data"));
  r.RemoveWindow("view");
}

TEST(RendererConcurrent, ProducerThreadFeedsTheDisplayThread) {
  REQUIRE_DISPLAY();
  RendererLog log;
  vmo::Renderer r;
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    cv::Mat rgba(60, 80, CV_8UC4);
    // i runs from 0 to 255 and starts over, so both i and 255 - i fit an 8-bit channel.
    for (int i = 0; !stop; i = (i + 1) % 256) {
      rgba.setTo(cv::Scalar(i, 255 - i, 0, 255));
      // The next turn overwrites the same buffer, so the renderer must be done with these pixels
      // when the call returns.
      r.RenderWindowRGBA("producer", rgba.data, rgba.cols, rgba.rows);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Windows are served from the test's own thread while the producer renders. Each call may draw
  // or time out, so the check below asks only for at least one draw.
  for (int i = 0; i < 20; ++i) EXPECT_NE(r.DoWork(), vmo::Renderer::kEscape);
  stop = true;
  // The thread uses stop and r by reference, so it has to be joined before they go out of scope.
  producer.join();
  EXPECT_GT(log.Count("Draw windows."), 0);
  EXPECT_EQ(r.WindowImage("producer").size(), cv::Size(80, 60));
}

TEST(RendererConcurrent, ProducersShareTheTable) {
  // No display needed: several producers and a reader on the same windows.
  vmo::Renderer r;
  std::vector<std::thread> producers;
  // Threads 0 and 2 both write "even" and thread 1 writes "odd", so one entry has two competing
  // writers.
  for (int t = 0; t < 3; ++t) {
    producers.emplace_back([&r, t] {
      std::vector<unsigned char> px(16 * 8 * 4);
      for (int i = 0; i < 200; ++i) {
        std::fill(px.begin(), px.end(), static_cast<unsigned char>(t * 50 + i % 50));
        // The width alternates between 16 and 15, so the picture is resized again and again. The
        // buffer of 16 * 8 * 4 = 512 bytes covers both sizes.
        r.RenderWindowBGRA(t % 2 ? "odd" : "even", px.data(), 16 - (i % 2), 8);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    const cv::Mat m = r.WindowImage("even");
    // The image stays empty until the first render arrives. Type and height are the same for every
    // write; the width changes, so it is not checked.
    if (!m.empty()) {
      EXPECT_EQ(m.type(), CV_8UC3);
      EXPECT_EQ(m.rows, 8);
    }
  }
  for (std::thread& p : producers) p.join();
  EXPECT_FALSE(r.WindowImage("odd").empty());
  EXPECT_FALSE(r.WindowImage("even").empty());
}
