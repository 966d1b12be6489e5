// DumpCamera: a single-camera recording replayed as the camera that was recorded, looping forward
// and backward over its frames.
#pragma once

#include <string>
#include <vector>

#include "Camera.h"
#include "DumpPlane.h"
#include "utils/hdf5_if.h"

namespace vmo {
struct ReplayRecord;
}

class DumpCamera : public Camera {
public:
  DumpCamera();

  // 0 when the recording opened and its "CAMERA" text names a family, else -1 (the camera stays
  // disabled). Refused as well: a recording without frame 0 or without a colour plane in it, and a
  // colour size ("MAX_SIZE" or frame 0's) that is not a sane picture size. width, height and the
  // record are not used.
  int Open(const char* path, int width, int height, bool forceColor, vmo::ReplayRecord* replayRecord);
  uint32_t frameCount() const { return frameCount_; }

  void Destroy() override;
  // Fills the frame from the current record and steps the loop; always 0.
  int update(vmo::ICameraFrame* frame) override;
  void ResetFrameIndex() override;
  int getName(wchar_t* buffer, int length) override;
  int getUV(short x, short y, short z, int& u, int& v) override;
  int setCameraAngleVertical(int) override { return -1; }
  int getCameraAngleVertical() override { return -1; }
  bool isConnected() override { return true; }
  bool isEnabled() override { return enabled_; }
  bool isCalibrated() override { return calibrated_; }
  int getColorWidth() override { return reportedColorWidth_; }
  int getColorHeight() override { return reportedColorHeight_; }
  int getDepthWidth() override { return depthWidth_; }
  int getDepthHeight() override { return depthHeight_; }
  int getType() override { return 13; }
  int getFamily() override { return family_; }
  int getActualColorWidth() override { return actualColorWidth_; }
  int getActualColorHeight() override { return actualColorHeight_; }
  const char* getHardwareVersion() override { return hardwareVersion_.c_str(); }
  float getBaseline() override { return baseLine_; }
  int getFocalLength_Depth(float* fx, float* fy) override;
  int getFocalLength_Color(float* fx, float* fy) override;
  // Camera settings are accepted and ignored.
  bool GetCameraProp(CameraProp, int&, bool&, bool&) override { return true; }
  bool SetCameraProp(CameraProp, int, bool, bool) override { return true; }
  bool GetRangeCameraProp(CameraProp, int&, int&, int&, int&, bool&, bool&) override { return true; }

  // The record the next update reads (for tests and the multi-camera replay's loop rule).
  int recordIndex() const { return recordIndex_; }

private:
  ~DumpCamera() override;
  void ReadInfo();
  // Why frame 0 lacks what a depth family's engine needs; empty when it has it.
  std::string DepthPlanesRefusal() const;

  vmo::Hdf5If file_;
  int32_t family_ = 0;
  std::string hardwareVersion_ = DEFAULT_CAMERA_HARDWARE_VERSION_UNKNOWN;
  int32_t recordIndex_ = 0;
  uint32_t frameCount_ = 0;
  int32_t delivered_ = 0;
  bool forward_ = true;
  std::string cameraText_;
  bool enabled_ = false;
  bool calibrated_ = false;
  int32_t colorWidth_ = -1, colorHeight_ = -1;
  int32_t depthWidth_ = -1, depthHeight_ = -1;
  int32_t actualColorWidth_ = -1, actualColorHeight_ = -1;
  int32_t reportedColorWidth_ = -1, reportedColorHeight_ = -1;
  float colorFx_ = 0, colorFy_ = 0, depthFx_ = 0, depthFy_ = 0;
  float baseLine_ = 0;
  float version_ = 0;
  std::vector<vmo::DumpPlane> planes_;
  std::string colourDataset_;  // "BGR" or "RGB": what the colour plane is read from
  bool forceColor_ = false;
  bool sizesOk_ = false;  // frame 0 gave a colour plane of a sane size
};
