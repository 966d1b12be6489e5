// UE: the legacy extraction engine on vmo::LegacyFrame frames: the depth and colour
// region-of-interest stages and the colour stage, chained through one data set per frame.
#pragma once

#include <cstdint>
#include <memory>

#include "data/DataFactory.h"
#include "legacy/KinectConfig.h"
#include "legacy/StepDisplay.h"
#include "legacy/UE_Color.h"
#include "legacy/UE_ColorRoi.h"
#include "legacy/UE_DepthRoi.h"
#include "ue/IUserExtraction.h"
#include "ue/UE_Baton.h"

// Abstract: the last six interface operations (GetInternalFlag to getRegionProcess) are left to
// a subclass; the extractor never creates this engine. getBaton, run and reset are called from
// one worker thread at a time.
class UE : public IUserExtraction {
public:
  UE();
  explicit UE(vmo::CameraDevice* device);
  ~UE() override;

  // Builds the stages for the device's sizes with a new KinectConfig; the path is handed to the
  // record's load, which reads nothing. 0; -1 (logged) when the device or a stage refuses, in
  // which case the engine is left empty.
  int InitUE(vmo::CameraDevice* device, const char* config) override;
  int InitUE(const vmo::SetupInfo&) override { return 0; }
  // 0 when the three stages ran; -1 before InitUE, for a null or non-legacy frame, or when a
  // stage fails (the current set's buffers are then all marked ready, so no later wait runs
  // out its limit).
  int run(std::shared_ptr<vmo::Frame> frame, UE_Baton& baton) override;
  int reset() override;
  std::shared_ptr<vmo::Frame> createFrame() override;
  cv::Size getOutSize() override { return {colourWidth_, colourHeight_}; }
  UE_Baton getBaton() override;
  const vmo::FeedbackRecord* getFeedbackSignal() override { return colour_ ? colour_->Feedback() : nullptr; }
  void setSingleUserMode(bool on) override;
  bool isSingleUserMode() override { return depthRoi_ && depthRoi_->IsSingleUserMode(); }
  void CheckUser(int, int) override {}
  void switchGPUPath(bool) override {}
  bool IsRunningGPU() override { return false; }
  int getTriggerSignal(const vmo::UESignal&) override { return -1; }
  void SetInternalFlag(const std::string&, const std::string&, int) override {}
  virtual int GetAuxValue() { return -1; }

  // Replaces the set with a fresh one primed by the three stages' resets; 0, -1 before InitUE.
  int ResetData(UE_Data*& set);
  void SetDisplayEnabled(int on);
  void NextDisplayStep();
  void PreviousDisplayStep();
  const uint8_t* GetDisplayImage() const;

  bool ResetPending() const { return resetPending_; }
  const UE_Config* Config() const { return config_.get(); }

protected:
  UE_DepthRoi* DepthRoi() const { return depthRoi_.get(); }
  UE_ColorRoi* ColorRoi() const { return colorRoi_.get(); }
  UE_Color* ColourStage() const { return colour_.get(); }

private:
  void ReleaseStages();
  void Prime(UE_Data* set);

  bool resetPending_ = false;
  std::unique_ptr<StepDisplay> display_;
  std::unique_ptr<KinectConfig> config_;
  std::unique_ptr<UE_ColorRoi> colorRoi_;
  std::unique_ptr<UE_DepthRoi> depthRoi_;
  std::unique_ptr<UE_Color> colour_;
  DataFactoryPtr factory_;
  vmo::CameraDevice* device_ = nullptr;
  std::unique_ptr<UE_Baton> baton_;
  int32_t colourWidth_ = 0;
  int32_t colourHeight_ = 0;
  int32_t depthWidth_ = 0;
  int32_t depthHeight_ = 0;
  int32_t processingShift_ = 0;
};
