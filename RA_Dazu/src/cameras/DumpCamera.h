// DumpCamera: a single-camera recording replayed as the camera that was recorded, looping forward
// and backward over its frames.
#pragma once

#include <string>
#include <vector>

#include "cameras/Camera.h"
#include "cameras/DumpPlane.h"
#include "utils/hdf5_if.h"
#include "utils/het_mem.h"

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

  // One frame group's planes as update() fills the frame from them, read from the file once.
  struct RecordedPlane {
    bool present = false;  // the dataset is there in the plane's format
    vmo::HetMem image;     // what was read; `pixels` may view it
    cv::Mat pixels;        // empty when unreadable or of a refused size
  };
  struct RecordedFrame {
    bool read = false;
    bool raw = false;  // the group has "RAW"
    std::vector<RecordedPlane> planes;  // in the order of planes_
    int64_t mode = 0;
    size_t bytes = 0;
  };
  // Replayed pictures kept in memory, so that the forward-backward loop reads each frame group
  // once; beyond this a recording's frames are read from the file every time.
  static constexpr size_t kReplayCacheBytes = size_t(256) << 20;
  static constexpr int8_t kExistsUnknown = -1, kExistsNo = 0, kExistsYes = 1;

  void ReadRecord(RecordedFrame& record);
  const RecordedFrame& Record(int32_t index);
  bool RecordExists(int32_t index);
  void ForgetRecords();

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
  std::string companionRefusal_;  // frame 0's infrared or UV map does not fit its depth
  std::vector<RecordedFrame> records_;  // by record index
  RecordedFrame uncached_;
  size_t cachedBytes_ = 0;
  std::vector<int8_t> exists_;  // frame groups asked of the file, by index
  int32_t openIndex_ = 0;       // the frame group file_.Frame() holds
};
