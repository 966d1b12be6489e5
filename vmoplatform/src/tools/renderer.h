// Debug images in on-screen windows: producers hand in pixels, one display thread shows them.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <opencv2/core/mat.hpp>

namespace vmo {

class Renderer {
public:
  // DoWork's results besides key codes.
  static constexpr int kNoKey = -1;
  static constexpr int kEscape = -2;

  Renderer() = default;
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  // Closes the windows this renderer opened.
  ~Renderer();

  // Windows are keyed by their name's text. False when the window exists already.
  bool AddWindow(const char* name);
  void RemoveWindow(const char* name);

  // Store one picture for the window (created on first use) as BGR; rows tightly packed. A null
  // name or pixel pointer, or a size out of range, is refused with a problem line.
  void RenderWindowBGRA(const char* name, const unsigned char* pixels, int width, int height);
  void RenderWindowRGBA(const char* name, const unsigned char* pixels, int width, int height);
  void RenderWindowRGB(const char* name, const unsigned char* pixels, int width, int height);
  void RenderWindowBGR(const char* name, const unsigned char* pixels, int width, int height);

  // Waits up to a second for new pixels, shows every window that has a picture and returns the
  // key pressed: a key code, kNoKey (none, or no pixels in time) or kEscape.
  int DoWork();

  // A copy of the picture stored for the window; empty when there is none.
  cv::Mat WindowImage(const char* name) const;

private:
  enum class Layout { BGRA, RGBA, RGB, BGR };
  void Render(const char* op, Layout layout, const char* name, const unsigned char* pixels,
              int width, int height);

  std::map<std::string, cv::Mat> windows_;
  // Windows DoWork has put on screen; only these are closed again.
  std::set<std::string> shown_;
  mutable std::mutex mutex_;
  std::condition_variable newData_;
  bool hasNewData_ = false;
};

}  // namespace vmo
