// The camera plug-in interface: every camera (plug-in or recording replay) implements `Camera`;
// the loader calls it by slot, so the order of the virtual operations is a binary interface.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "frames/ICameraFrame.h"

namespace cv {
class Mat;
}

#define DEFAULT_CAMERA_HARDWARE_VERSION_UNKNOWN "UNKNOWN"

// Camera controls for GetCameraProp, SetCameraProp and GetRangeCameraProp.
enum CameraProp : int {
  CAMERA_PROP_BRIGHTNESS = 0,
  CAMERA_PROP_CONTRAST = 1,
  CAMERA_PROP_SATURATION = 2,
  CAMERA_PROP_SHARPNESS = 3,
  CAMERA_PROP_EXPOSURE = 4,
  CAMERA_PROP_GAIN = 5,
  CAMERA_PROP_WHITE_BALANCE = 6,
  CAMERA_PROP_GAMMA = 7,
  CAMERA_PROP_AUTO_EXPOSURE = 8,   // 1 the camera meters by itself, 0 off
  CAMERA_PROP_DESIRED_VALUE = 9,   // target brightness of the automatic gain and exposure
  CAMERA_PROP_FOCUS = 10,
  CAMERA_PROP_RESERVED_11 = 11,
  CAMERA_PROP_TRIGGER = 12,
  CAMERA_PROP_EMITTER = 13,
  CAMERA_PROP_IR_AUTO_EXPOSURE = 14,
};

// Video-processing properties for GetVideoProp, SetVideoProp and GetRangeVideoProp.
enum VideoProp : int {
  VIDEO_PROP_BRIGHTNESS = 0,
  VIDEO_PROP_CONTRAST = 1,
  VIDEO_PROP_HUE = 2,
  VIDEO_PROP_SATURATION = 3,
  VIDEO_PROP_SHARPNESS = 4,
  VIDEO_PROP_GAMMA = 5,
  VIDEO_PROP_WHITE_BALANCE = 6,
  VIDEO_PROP_BACKLIGHT_COMPENSATION = 7,
  VIDEO_PROP_GAIN = 8,
};

class Camera {
public:
  // The sensor that GetIntrinsics and GetDistortion describe.
  enum CameraType : int { CAMERA_TYPE_DEPTH = 1, CAMERA_TYPE_COLOR = 2 };

  // Calibration data of a camera; no camera of the system reads or writes it.
  struct camData {
    float colorIntrinsics[4] = {};
    float depthIntrinsics[4] = {};
    double colorDistortion[5] = {};
    double depthDistortion[5] = {};
    double rotation[9] = {};
    double translation[3] = {};
  };

  // Slot 0: closes the camera and deletes the object. The only way a camera is released.
  virtual void Destroy() = 0;
  // 0 a new picture was written into the frame, -1 no new picture, -2 no usable picture.
  virtual int update(vmo::ICameraFrame* frame) = 0;
  virtual void ResetFrameIndex() {}
  // Writes the name, terminated, into a buffer of `length` wide characters; 0 on success.
  virtual int getName(wchar_t* buffer, int length) = 0;
  // Maps a depth pixel to its colour pixel; 0 or -1.
  virtual int getUV(short x, short y, short z, int& u, int& v) = 0;
  virtual int setCameraAngleVertical(int /*angle*/) { return -1; }
  virtual int getCameraAngleVertical() { return -1; }
  virtual bool isConnected() = 0;
  virtual bool isEnabled() = 0;
  virtual bool isCalibrated() = 0;
  virtual int getColorWidth() = 0;
  virtual int getColorHeight() = 0;
  virtual int getDepthWidth() = 0;
  virtual int getDepthHeight() = 0;
  virtual int getType() = 0;
  virtual int getFamily() = 0;
  virtual int getActualColorWidth() { return getColorWidth(); }
  virtual int getActualColorHeight() { return getColorHeight(); }
  virtual const char* getHardwareVersion() { return DEFAULT_CAMERA_HARDWARE_VERSION_UNKNOWN; }
  virtual float getBaseline() { return -1.0f; }
  virtual void reset() {}
  // Focal lengths in pixels; 0, or -1 without writing.
  virtual int getFocalLength_Depth(float* fx, float* fy) = 0;
  virtual int getFocalLength_Color(float* fx, float* fy) = 0;
  virtual bool GetVideoProp(VideoProp /*prop*/, int& /*value*/, bool& /*autoMode*/) { return true; }
  virtual bool SetVideoProp(VideoProp /*prop*/, int /*value*/, bool /*autoMode*/) { return true; }
  virtual bool GetRangeVideoProp(VideoProp /*prop*/, int& /*min*/, int& /*max*/, int& /*step*/, int& /*def*/,
                                 bool& /*autoMode*/) {
    return true;
  }
  // The two flags are never written or read by any camera.
  virtual bool GetCameraProp(CameraProp prop, int& value, bool& autoMode, bool& manualMode) = 0;
  virtual bool SetCameraProp(CameraProp prop, int value, bool autoMode, bool manualMode) = 0;
  virtual bool GetRangeCameraProp(CameraProp prop, int& min, int& max, int& step, int& def, bool& autoMode,
                                  bool& manualMode) = 0;
  virtual int GetCameraIFace(void** iface) {
    if (iface) *iface = nullptr;
    return 0;
  }
  virtual bool setMirror(bool /*mirror*/) { return false; }
  virtual bool GetExtendedCameraProp(const std::string& /*name*/, bool& /*value*/) { return false; }
  virtual bool GetExtendedCameraProp(const std::string& /*name*/, cv::Mat& /*value*/) { return false; }
  virtual int getSerialNumber(std::string& /*serial*/) { return 0; }
  virtual int GetIntrinsics(float& /*fx*/, float& /*fy*/, float& /*cx*/, float& /*cy*/, Camera::CameraType /*type*/) {
    return 0;
  }
  virtual int GetDistortion(double* /*coefficients*/, Camera::CameraType /*type*/) { return 0; }
  virtual int GetColorExtrinsics(double* /*rotation*/, double* /*translation*/) { return 0; }
  virtual int GetNumInstances() { return 1; }
  virtual bool GetAeParameters(float& /*a*/, float& /*b*/) { return true; }
  virtual bool SetAeParameters(float /*a*/, float /*b*/) { return true; }
  virtual void SetCaching(bool /*enable*/) {}
  virtual int GetWhiteBalance(unsigned& /*a*/, unsigned& /*b*/) { return 0; }
  virtual int SetWhiteBalance(unsigned /*a*/, unsigned /*b*/) { return 0; }
  virtual int SetLookUpTable(unsigned* /*r*/, unsigned* /*g*/, unsigned* /*b*/) { return 0; }
  virtual int DisableLookUpTable() { return 0; }
  virtual int SetGamma(float /*gamma*/) { return 0; }
  virtual int GetCCM(std::vector<float>& /*matrix*/) { return 0; }
  virtual int updateCalibrationFrame(cv::Mat& /*a*/, cv::Mat& /*b*/, cv::Mat& /*c*/) { return 0; }
  virtual int SetLaser(bool /*on*/) { return 0; }
  virtual void SetCameraParams(Camera::camData* /*data*/) {}
  virtual void GetCameraParams(Camera::camData* /*data*/) {}
  virtual int writeCamData() { return 0; }
  virtual int readCamData() { return 0; }
  virtual int GetFrameIdx() { return -1; }
  virtual int GetCameraErrorCode() { return 0; }
  virtual ~Camera() = default;
};

// Releases a camera the only way it may be released: through its own Destroy.
struct CameraDestroyer {
  void operator()(Camera* camera) const {
    if (camera) camera->Destroy();
  }
};
using CameraPtr = std::unique_ptr<Camera, CameraDestroyer>;

// The plug-in entry points, exported with C linkage under these plain names.
// openCamera(recording path, mode, calibration path, index, name, width, height, vertical, extra)
using OpenCameraFunc = Camera* (*)(const char*, int, const char*, int, std::wstring, int, int, bool, int);
using QueryCameraFunc = Camera* (*)();

#define CAMERA_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
