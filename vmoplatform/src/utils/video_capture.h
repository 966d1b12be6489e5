// The camera capture class with the operations the colour-camera plug-ins need (open at a size,
// name, USB ids, control ranges, device list), over the capture layer's V4L2 devices.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include <opencv2/core/mat.hpp>

namespace vmo {

// Capture property numbers, as the image library numbers them.
enum CaptureProperty {
  CAP_PROP_FRAME_WIDTH = 3,
  CAP_PROP_FRAME_HEIGHT = 4,
  CAP_PROP_FPS = 5,
  CAP_PROP_BRIGHTNESS = 10,
  CAP_PROP_CONTRAST = 11,
  CAP_PROP_SATURATION = 12,
  CAP_PROP_HUE = 13,
  CAP_PROP_GAIN = 14,
  CAP_PROP_EXPOSURE = 15,
  CAP_PROP_SHARPNESS = 20,
  CAP_PROP_AUTO_EXPOSURE = 21,  // 1 the camera meters by itself, 0 manual
  CAP_PROP_GAMMA = 22,
};

// Open, release, grab and the size properties belong to one thread; the control properties
// (gain, exposure, ...) may be used from another thread meanwhile.
class VideoCapture {
public:
  VideoCapture();
  virtual ~VideoCapture();
  VideoCapture(const VideoCapture&) = delete;
  VideoCapture& operator=(const VideoCapture&) = delete;

  // Capture index `index` (the position in the device list) at the camera's current size.
  virtual bool open(int index);
  // Opens the index, then sets the frame width and height; true only when all three succeed
  // (the capture stays open when only a size was refused).
  virtual bool open(int index, int width, int height);
  virtual bool isOpened() const;
  // The device's name (valid UTF-8), or null when closed.
  virtual const char* getName();
  // USB vendor and product id as four lower-case hexadecimal digits; null when closed or not USB.
  virtual const char* getUsbVid();
  virtual const char* getUsbPid();
  virtual void release();
  // Waits for the next picture (up to a second); false when none came or the camera is gone.
  virtual bool grab();
  // Converts the grabbed picture to 8-bit BGR; false when there is none or it is broken.
  virtual bool retrieve(cv::OutputArray image, int channel = 0);
  // grab and retrieve; the image is left empty when there is no picture.
  virtual VideoCapture& operator>>(cv::Mat& image);
  virtual bool read(cv::OutputArray image);
  virtual bool set(int propId, double value);
  // 0 when the property is unknown or the capture is closed.
  virtual double get(int propId) const;
  // The device's range of a control property; false, outputs untouched, when it cannot tell.
  virtual bool getRange(int property, long& min, long& max, long& step, long& defaultValue);

  // name -> (unique id, capture index) of every capture device; the first of equal names wins.
  // Returns 0; a null map is allowed and left alone.
  static int getDevices(std::unordered_map<std::wstring, std::pair<std::wstring, int>>* devices);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vmo
