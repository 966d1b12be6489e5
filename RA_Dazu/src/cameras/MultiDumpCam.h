// vmo::MultiDumpCam: one camera of a multi-camera recording replayed as a camera, with its
// calibration, the depth-to-colour map computed from the recorded depth and drawn label maps.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cameras/Camera.h"
#include "cameras/DumpPlane.h"
#include "utils/hdf5_if.h"

namespace vmo {

class MultiDumpCam : public Camera {
public:
  MultiDumpCam();

  // 0 when the file is a multi-camera recording ("INFO"/"NUM_CAMERAS") of a known camera type whose
  // first frame has planes of sane sizes for `cameraName`; else -1.
  int Open(const char* path, const std::string& cameraName);

  void Destroy() override;
  // Fills the frame from the current record and steps the loop; always 0.
  int update(vmo::ICameraFrame* frame) override;
  void ResetFrameIndex() override;
  int getName(wchar_t*, int) override { return -1; }
  int getUV(short, short, short, int&, int&) override { return 0; }
  int setCameraAngleVertical(int) override { return -1; }
  int getCameraAngleVertical() override { return -1; }
  bool isConnected() override { return true; }
  bool isEnabled() override { return true; }
  bool isCalibrated() override { return true; }
  int getColorWidth() override { return colorWidth_; }
  int getColorHeight() override { return colorHeight_; }
  int getDepthWidth() override { return depthWidth_; }
  int getDepthHeight() override { return depthHeight_; }
  int getType() override { return 13; }
  int getFamily() override { return family_; }
  int getActualColorWidth() override { return colorWidth_; }
  int getActualColorHeight() override { return colorHeight_; }
  const char* getHardwareVersion() override { return hardwareVersion_.c_str(); }
  float getBaseline() override { return baseLine_; }
  int getFocalLength_Depth(float* fx, float* fy) override;
  int getFocalLength_Color(float* fx, float* fy) override;
  bool GetCameraProp(CameraProp, int&, bool&, bool&) override { return true; }
  bool SetCameraProp(CameraProp, int, bool, bool) override { return true; }
  bool GetRangeCameraProp(CameraProp, int&, int&, int&, int&, bool&, bool&) override { return true; }
  int getSerialNumber(std::string& serial) override;
  int GetIntrinsics(float& fx, float& fy, float& cx, float& cy, Camera::CameraType type) override;
  int GetColorExtrinsics(double* rotation, double* translation) override;
  void SetCaching(bool on) override { caching_ = on; }
  int GetCCM(std::vector<float>& out) override;
  int GetFrameIdx() override { return recordIndex_; }

  // The label colours (blue, green, red), 46 entries.
  static constexpr int kLabelColours = 46;
  static const uint8_t kLabelPalette[kLabelColours][3];
  // Reads from the file so far (for tests of the plane cache).
  uint64_t imagesRead() const { return imagesRead_; }

private:
  ~MultiDumpCam() override;
  void ReadInfo();
  // The plane image of the current record: from the cache or the file; empty when unreadable.
  HetMem PlaneImage(Hdf5Group& cameraRaw, const DumpPlane& plane);
  void ComputeUV(const cv::Mat& depth, cv::Mat& uv) const;
  void DrawLabels(const cv::Mat& labels, cv::Mat& bgr) const;

  Hdf5If file_;
  std::unique_ptr<Hdf5Group> cameraGroup_;
  std::string cameraName_;
  int32_t family_ = 0;
  std::string hardwareVersion_ = DEFAULT_CAMERA_HARDWARE_VERSION_UNKNOWN;
  int32_t delivered_ = 0;
  bool forward_ = true;
  int32_t recordIndex_ = 0;
  std::string cameraText_;
  int32_t colorWidth_ = -1, colorHeight_ = -1;
  int32_t depthWidth_ = -1, depthHeight_ = -1;
  float colorFx_ = 0, colorFy_ = 0, colorCx_ = 0, colorCy_ = 0;
  float depthFx_ = 0, depthFy_ = 0, depthCx_ = 0, depthCy_ = 0;
  double translation_[3] = {0, 0, 0};
  double rotation_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float baseLine_ = 0;
  std::vector<float> colorCorrection_ = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  std::vector<DumpPlane> planes_;
  bool caching_ = false;
  std::map<std::string, std::vector<HetMem>> cache_;
  uint64_t imagesRead_ = 0;
  bool sizesOk_ = false;
  std::string companionRefusal_;  // frame 0's infrared or UV map does not fit its depth
};

}  // namespace vmo
