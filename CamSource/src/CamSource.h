// CamSource: the colour camera on the platform capture class (open by index or by name priority,
// accepted sizes, BGR pictures, camera properties on capture controls). Base of the plug-ins'
// colour cameras.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <opencv2/core/mat.hpp>

#include "cameras/Camera.h"
#include "utils/video_capture.h"

// One probed camera.
struct CameraInfo {
  std::string name;
  int index = 0;  // capture index
  int priority = 0;
};

// Opens capture index `index` (at its own size when width or height is -1) and reads one picture
// to learn the size it delivers. 0, -1 when it does not open, -4 when no picture comes; the
// capture stays open after -4.
int OpenCamera(vmo::VideoCapture& capture, int index, int& actualWidth, int& actualHeight, int width, int height);

class CamSource : public Camera {
public:
  CamSource();

  // Slot 57: 0 or -1. id >= 1 opens capture index id - 1; below 1 the best camera by name.
  virtual int open(int width, int height, int id);
  // Slot 58: releases the capture; 0.
  virtual int close();

  void Destroy() override;
  int update(vmo::ICameraFrame* frame) override;
  int getName(wchar_t* buffer, int length) override;
  int getUV(short, short, short, int&, int&) override { return -1; }
  bool isConnected() override { return true; }
  bool isEnabled() override { return enabled_; }
  bool isCalibrated() override { return true; }
  int getColorWidth() override { return colorWidth_; }
  int getColorHeight() override { return colorHeight_; }
  int getDepthWidth() override { return -1; }
  int getDepthHeight() override { return -1; }
  int getType() override { return 18; }
  int getFamily() override { return 7; }
  int getFocalLength_Depth(float*, float*) override { return -1; }
  int getFocalLength_Color(float* fx, float* fy) override;
  bool setMirror(bool mirror) override;
  bool GetCameraProp(CameraProp prop, int& value, bool& autoMode, bool& manualMode) override;
  bool SetCameraProp(CameraProp prop, int value, bool autoMode, bool manualMode) override;
  bool GetRangeCameraProp(CameraProp prop, int& min, int& max, int& step, int& def, bool& autoMode,
                          bool& manualMode) override;

  // Opens capture index `index` at a size, else at the camera's own size; the size it delivers
  // goes to actualWidth and actualHeight.
  bool OpenCameraWithSpecifyResolution(int width, int height, int index, int& actualWidth, int& actualHeight);

  // The sizes every colour camera accepts; others are refused with "Not supported resolution".
  static bool IsSupportedResolution(int width, int height);

protected:
  // Released only through Destroy.
  ~CamSource() override;
  // Copies a BGR picture into the frame's colour plane, mirrored when asked; false, the plane left
  // alone, unless the plane has exactly the picture's size and 3 bytes per pixel.
  static bool WriteColorPlane(vmo::ICameraFrame* frame, const cv::Mat& picture, bool mirror);
  static int64_t SteadyNowNs();

  bool enabled_ = false;
  vmo::VideoCapture capture_;
  int32_t colorWidth_ = -1;
  int32_t colorHeight_ = -1;
  bool mirror_ = false;
  cv::Mat picture_;
  std::mutex propertyMutex_;
  int32_t exposureMin_ = 0;
  int32_t exposureMax_ = 0;
  bool reverseExposure_ = false;
  float focalX_ = 0;
  float focalY_ = 0;
  int64_t frameCounter_ = 0;
};
