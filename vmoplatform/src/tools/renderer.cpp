// vmo::Renderer over OpenCV's window module (through the media companion library).
#include "tools/renderer.h"

#include <chrono>
#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/media_calls.h"
#include "vmolog.h"

namespace vmo {

namespace {
vmo::logapi::Logger gRendererLog("Renderer");

// Far beyond any screen; keeps a bad size from turning into a huge allocation.
constexpr int kMaxSide = 16384;
// Equals 67,108,864. It binds where both sides pass kMaxSide: 16384 x 4096 is exactly at the limit
// and accepted, 16384 x 4097 is refused.
constexpr int64_t kMaxPixels = int64_t{1} << 26;

void CloseWindow(const std::string& name) {
  // A window was shown, so the companion is loaded.
  const MediaCalls* calls = LoadMediaCalls();
  std::string error;
  if (calls && !calls->destroyWindow(name, error)) VMOLOG(gRendererLog, 3, "closing " << name << " failed: " << error);
}
}  // namespace

// Takes no lock, so producers and the DoWork thread must be done with the object before it is
// destroyed.
Renderer::~Renderer() {
  for (const std::string& name : shown_) CloseWindow(name);
}

bool Renderer::AddWindow(const char* name) {
  if (!name) return false;
  VMOLOG(gRendererLog, 0, "Add Window: " << name);
  std::lock_guard<std::mutex> lk(mutex_);
  // A new entry holds an empty picture, which DoWork skips; for a name that exists already, the
  // stored picture is left as it is.
  return windows_.try_emplace(name).second;
}

void Renderer::RemoveWindow(const char* name) {
  if (!name) return;
  std::lock_guard<std::mutex> lk(mutex_);
  windows_.erase(name);
  // The window is closed only if DoWork has shown it, and under the lock, so DoWork cannot show it
  // in between. A later Render call with the same name creates the entry again.
  if (shown_.erase(name)) CloseWindow(name);
}

void Renderer::RenderWindowBGRA(const char* name, const unsigned char* pixels, int width,
                                int height) {
  Render("RenderWindowBGRA ", Layout::BGRA, name, pixels, width, height);
}

void Renderer::RenderWindowRGBA(const char* name, const unsigned char* pixels, int width,
                                int height) {
  Render("RenderWindowRGBA ", Layout::RGBA, name, pixels, width, height);
}

void Renderer::RenderWindowRGB(const char* name, const unsigned char* pixels, int width,
                               int height) {
  Render("RenderWindowRGB ", Layout::RGB, name, pixels, width, height);
}

void Renderer::RenderWindowBGR(const char* name, const unsigned char* pixels, int width,
                               int height) {
  Render("RenderWindowBGR ", Layout::BGR, name, pixels, width, height);
}

void Renderer::Render(const char* op, Layout layout, const char* name, const unsigned char* pixels,
                      int width, int height) {
  if (!name || !pixels || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      int64_t{width} * height > kMaxPixels) {
    VMOLOG(gRendererLog, 4, op << "refused: name " << (name ? name : "(null)") << ", pixels "
                       << (pixels ? "set" : "null") << ", size " << width << "x" << height);
    return;
  }
  {
    std::lock_guard<std::mutex> lk(mutex_);
    VMOLOG(gRendererLog, 0, op << name);
    // Creates the entry when the name is new, so calling AddWindow first is optional.
    cv::Mat& dst = windows_[name];
    dst.create(height, width, CV_8UC3);  // reallocates only when the size changed
    const int channels = (layout == Layout::BGRA || layout == Layout::RGBA) ? 4 : 3;
    // Wraps the caller's pixels without copying them; the cast is needed only because cv::Mat
    // takes a non-const pointer. The pixels are just read, and only until this call returns.
    const cv::Mat src(height, width, CV_8UC(channels), const_cast<unsigned char*>(pixels));
    switch (layout) {
      case Layout::BGRA: cv::cvtColor(src, dst, cv::COLOR_BGRA2BGR); break;
      case Layout::RGBA: cv::cvtColor(src, dst, cv::COLOR_RGBA2BGR); break;
      case Layout::RGB: cv::cvtColor(src, dst, cv::COLOR_RGB2BGR); break;
      // Copies the bytes; a plain assignment would leave the stored picture pointing into the
      // caller's buffer.
      case Layout::BGR: src.copyTo(dst); break;
    }
    // Set under the mutex, so DoWork cannot miss it between its check and its wait. Several
    // pictures stored before the next DoWork lead to one drawing pass, with the latest picture for
    // each window.
    hasNewData_ = true;
  }
  newData_.notify_all();
}

int Renderer::DoWork() {
  std::unique_lock<std::mutex> lk(mutex_);
  while (!hasNewData_) {
    // The flag is tested again after a timeout, so pixels that arrive just then are still drawn. A
    // wake-up without data starts a fresh one-second wait.
    if (newData_.wait_for(lk, std::chrono::seconds(1)) == std::cv_status::timeout && !hasNewData_) {
      VMOLOG(gRendererLog, 0, "Timeout waiting for render data");
      return kNoKey;
    }
  }
  // Cleared before drawing, so after a failure below the next call waits for new pixels rather
  // than retrying. The mutex stays held until the return, which keeps producers from changing a
  // picture while it is shown.
  hasNewData_ = false;
  VMOLOG(gRendererLog, 0, "Draw windows.");
  std::string error;
  const MediaCalls* calls = LoadMediaCalls(&error);
  if (!calls) {
    VMOLOG(gRendererLog, 4, "showing the windows failed: " << error);
    return kNoKey;
  }
  bool any = false;
  for (const auto& [name, image] : windows_) {
    if (image.empty()) continue;  // added but never rendered: nothing to show yet
    if (!calls->showImage(name, image, error)) {
      VMOLOG(gRendererLog, 4, "showing the windows failed: " << error);
      return kNoKey;
    }
    // Recorded only after a successful show, because RemoveWindow and the destructor close exactly
    // the names in this set.
    shown_.insert(name);
    any = true;
  }
  if (!any) return kNoKey;  // no window to take a key
  int key = kNoKey;
  if (!calls->waitKey(1, key, error)) {
    VMOLOG(gRendererLog, 4, "showing the windows failed: " << error);
    return kNoKey;
  }
  // 27 is the Esc key code; callers get kEscape (-2) in its place.
  if (key == 27) {
    VMOLOG(gRendererLog, 0, "Esc key pressed");
    return kEscape;
  }
  return key;
}

cv::Mat Renderer::WindowImage(const char* name) const {
  if (!name) return {};
  std::lock_guard<std::mutex> lk(mutex_);
  auto it = windows_.find(name);
  // A deep copy, since the next Render of the same size writes into the stored buffer.
  return it == windows_.end() ? cv::Mat() : it->second.clone();
}

}  // namespace vmo
