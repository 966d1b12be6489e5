// HeadRegionStage: the region masks of HDR frames, from the reference frame's result mask eroded
// by a square, and in frames of mode 1 the long-range hair analysis of every user with a head,
// whose hair mask accumulates in the user's face tracker and re-learns the hair detector.
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "depth/DepthStages.h"
#include "head/LongRangeResult.h"
#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"
#include "users/UserInformation.h"

class LongRangeAnalysis;

class HeadRegionStage : public HdrRegionStage {
 public:
  // Reads its five keys and builds the long-range analysis; throws what the readers throw, and
  // std::invalid_argument for an erosion side below 1.
  HeadRegionStage(const vmo::SetupInfo& setup, const ParamMap& params);
  ~HeadRegionStage() override;
  HeadRegionStage(const HeadRegionStage&) = delete;
  HeadRegionStage& operator=(const HeadRegionStage&) = delete;

  // Deep copies of the label map (whole) and the reference colour image.
  void StoreReference(const cv::Mat& referenceColour, const cv::Mat& labels) override;
  // Writes the four masks from the reference mask (mode 1 first runs the hair models); returns 0.
  // Reference mask CV_8UC1 and colour CV_8UC3 of the processing size, masks CV_8UC1 of that size;
  // std::invalid_argument before anything is written otherwise.
  int ProcessHdrFrame(const cv::Mat& colour, const cv::Mat& referenceMask, const vmo::FrameMode& mode,
                      std::vector<vmo::userInfo>& users, cv::Mat& foregroundMask, cv::Mat& definiteBackgroundMask,
                      cv::Mat& possibleForegroundMask, cv::Mat& backgroundMask, const cv::Mat& labels) override;

  // The head box widened at the user's mean depth and extended downwards; empty for a user whose
  // mean depth is 0 or less.
  cv::Rect ExtendedHeadBox(const vmo::userInfo& user) const;
  // More than 10 % of the box's pixels differ by 60 or more from the stored colour. A stored colour
  // of another size than the current one counts as changed.
  bool HasColorChanged(const cv::Mat& colour, const cv::Rect& box);

  const LongRangeResult& Result() const { return result_; }
  const cv::Mat& ErodeKernel() const { return erodeKernel_; }

 private:
  void UpdateHairModels(const cv::Mat& labels, const cv::Mat& colour, std::vector<vmo::userInfo>& users);
  void MergeLongRangeHairMask(vmo::userInfo& user);

  int width_ = 0;
  int height_ = 0;
  float fx_ = 0.0f;
  float fy_ = 0.0f;
  std::unique_ptr<LongRangeAnalysis> longRange_;
  cv::Mat invertedMask_;
  cv::Mat storedLabels_;
  cv::Mat storedColour_;
  cv::Mat erodeKernel_;
  cv::Mat colourDiff_;
  bool colourDiffReady_ = false;
  LongRangeResult result_;
  float headWidthExtendedSize_ = 0.0f;   // head_width_extended_size, mm
  float headHeightExtendedSize_ = 0.0f;  // head_height_extended_size, mm
  bool extendHeadToUserBottom_ = false;  // enable_extend_head_to_user_bottom
  cv::Mat loadedHairMask_;
};
