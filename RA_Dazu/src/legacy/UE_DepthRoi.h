// UE_DepthRoi: the legacy engine's first stage: filters the depth picture, follows the users and
// writes the one-byte class map "depth_roi".
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "legacy/DepthConfidenceFilter.h"
#include "legacy/DepthDownsampler.h"
#include "legacy/DepthPixelHistory.h"
#include "legacy/DepthPlanes.h"
#include "legacy/DepthQualityCheck.h"
#include "legacy/DepthSegmentTable.h"
#include "legacy/DepthView.h"
#include "legacy/SegmentDensityFilter.h"
#include "legacy/ShadowFiller.h"
#include "legacy/UserDepthMatcher.h"
#include "legacy/UserDetector.h"
#include "users/LegacyUserInfo.h"

class DataFactory;
class Frame;
class GrabCutColorModels;
class UE_Data;
struct UE_Config;

namespace vmo {
class CameraDevice;
}

// What the colour region-of-interest stage reads of the depth stage after a run.
struct DepthRoiOutput {
  int32_t width = 0;
  int32_t height = 0;
  std::span<const userInfo> users;
  DepthPlanes planes;  // the filtered view: x, y, depth, infrared
};

class UE_DepthRoi {
public:
  // "depth_roi" classes.
  static constexpr uint8_t kUndecided = 1;
  static constexpr uint8_t kPossibleUser = 2;
  static constexpr uint8_t kBackground = 4;
  static constexpr uint8_t kUser = 8;

  // Registers "depth_roi" (processing size, one byte a pixel) in the factory. Throws
  // std::invalid_argument, after logging the reason, for a missing device, configuration or
  // factory, a cached depth size below 1, a depth size that is not a multiple of
  // 2^depth_downscale_shift, the confidence filter with downscaling and no infrared, or depth
  // focal lengths that are not positive. None of them is owned.
  UE_DepthRoi(vmo::CameraDevice* device, const UE_Config* config, DataFactory* factory);
  UE_DepthRoi(const UE_DepthRoi&) = delete;
  UE_DepthRoi& operator=(const UE_DepthRoi&) = delete;
  ~UE_DepthRoi();

  // One frame: current and previous are the baton's data sets, the colour models are handed to
  // nothing. 0; -1 (logged) when a buffer of the previous set was never marked ready or the frame
  // lacks its depth planes, in which case "depth_roi" is left all undecided and still marked
  // ready, so later stages are not held up.
  int Run(Frame& frame, UE_Data* current, UE_Data* previous, GrabCutColorModels* colourModels);
  // Drops the users and the pixel history and primes the set's "depth_roi" with 0, ready.
  // 0, or -1 for a set without the buffer.
  int Reset(UE_Data* set);
  void SetSingleUserMode(bool on) { singleUser_ = on; }
  bool IsSingleUserMode() const { return singleUser_; }
  void Release();

  int Width() const { return width_; }
  int Height() const { return height_; }
  float FocalX() const { return focalX_; }
  float FocalY() const { return focalY_; }
  const std::vector<userInfo>& Users() const { return users_; }
  DepthRoiOutput Output() const;
  bool ResetRequested() const { return resetRequest_; }
  int BadDepthCount() const { return badDepthCount_; }
  int FrameCount() const { return frameCount_; }
  const DepthPixelHistory& PixelHistory() const { return pixelHistory_; }
  const UserDetector& Detector() const { return detector_; }
  const DepthView& View() const { return view_; }

private:
  bool BuildView(Frame& frame);
  void Process(std::span<uint8_t> roi);

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t area_ = 0;
  int32_t fullWidth_ = 0;
  int32_t fullHeight_ = 0;
  int32_t fullArea_ = 0;
  vmo::CameraDevice* device_ = nullptr;
  const UE_Config* config_ = nullptr;
  bool downscale_ = false;
  bool confidence_ = false;
  // Own planes: all four when downscaling (infrared zero without use_ir, so every filter sees a
  // whole view), else only depth, a copy the filters may change.
  std::vector<int16_t> xPlane_, yPlane_, depthPlane_, infraredPlane_;
  std::vector<int32_t> labels_;
  std::vector<userInfo> users_;
  DepthView view_;
  float focalX_ = 0.0f;
  float focalY_ = 0.0f;
  int32_t badDepthCount_ = 0;
  bool resetRequest_ = false;
  bool singleUser_ = false;
  std::unique_ptr<DepthDownsampler> downsampler_;
  DepthQualityCheck qualityCheck_;
  std::unique_ptr<DepthConfidenceFilter> confidenceFilter_;
  ShadowFiller shadowFiller_;
  UserDepthMatcher matcher_;
  DepthSegmentTable segments_;
  UserDetector detector_;
  SegmentDensityFilter densityFilter_;
  DepthPixelHistory pixelHistory_;
  int32_t frameCount_ = 0;
};
