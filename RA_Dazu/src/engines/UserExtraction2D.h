// vmo::UserExtraction2D: the colour-only engine; the segmentation library cuts the person out of
// each camera picture at the camera's own size.
#pragma once

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <memory>

#include "engines/NearestShrink.h"
#include "frames/FrameSizes.h"
#include "ue/AspectRatioType.h"
#include "ue/IUserExtraction.h"
#include "ue/ParamMap.h"
#include "vmo_seg.h"

namespace vmo {

class Frame;

// The first six fields of the set-up record; only the size is read.
struct ImageInfo {
  int32_t colorWidth = 0;
  int32_t colorHeight = 0;
  float colorFx = 0.0f;
  float colorFy = 0.0f;
  float colorCx = 0.0f;
  float colorCy = 0.0f;
};

class UserExtraction2D : public IUserExtraction {
public:
  UserExtraction2D(const AspectRatioType& type, const ParamMap* params);
  ~UserExtraction2D() override;

  int InitUE(CameraDevice* device, const char* path) override;
  // 0 when ready, 1 when the segmentation library refused the size.
  int InitUE(const SetupInfo& setup) override;
  int Setup(const ImageInfo& info);
  int run(std::shared_ptr<Frame> frame, UE_Baton& baton) override;
  int reset() override { return 0; }
  std::shared_ptr<Frame> createFrame() override;
  cv::Size getOutSize() override { return outputSize_; }
  UE_Baton getBaton() override { return baton_; }
  const FeedbackRecord* getFeedbackSignal() override { return nullptr; }
  void setSingleUserMode(bool) override {}
  bool isSingleUserMode() override { return false; }
  void CheckUser(int, int) override {}
  void switchGPUPath(bool) override {}
  bool IsRunningGPU() override { return false; }
  int getTriggerSignal(const UESignal&) override { return -1; }
  void SetInternalFlag(const std::string&, const std::string&, int) override {}
  int GetInternalFlag(const std::string&, const std::string&) const override { return -1; }
  float getFocalLengthX() override { return 0.0f; }
  float getFocalLengthY() override { return 0.0f; }
  int getProcWidth() override { return procSize_.width; }
  int getProcHeight() override { return procSize_.height; }
  RegionProcess* getRegionProcess() override { return nullptr; }

  virtual void Process(const std::shared_ptr<Frame>& frame);
  virtual void PostProcess(const std::shared_ptr<Frame>& frame);
  void PreProcess(const std::shared_ptr<Frame>& frame);
  frame_sizes_t CreateFrameSize() const;
  // Milliseconds per run, smoothed over about 30 runs; 0 before the first.
  float GetAvgExecutionTime() const { return avgExecutionTime_.load(); }

private:
  ImageInfo imageInfo_;
  cv::Size outputSize_;
  AspectRatioType aspect_;
  ParamMap params_;
  cv::Size captureSize_;
  cv::Size procSize_;
  int shortSideTarget_ = 240;
  UE_Baton baton_;
  frame_sizes_t frameSizes_;
  VmoSeg* segmenter_ = nullptr;
  cv::Mat alpha_;
  bool matteInFrame_ = false;  // the last Process wrote the matte into the frame's alphaOut
  NearestShrink shrink_;
  VmoSegBuf alphaRec_{};
  VmoSegBuf inputRec_{};
  std::atomic<float> avgExecutionTime_{0.0f};
};

// Makes the colour engine the one the extractor creates for camera families 7 and 8.
void RegisterUserExtraction2D();

}  // namespace vmo
