// HeadDepthMask: crops the depth-process planes to the processing size, rebuilds the frame's user
// list from the active tracks and recomputes each user's head depth statistics. For a single user
// only the largest depth-connected piece of a widened head box counts (the head depth mask), so a
// hand raised in front of the face does not pull the head's depth forward.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "depth/DepthStages.h"
#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"
#include "users/TrackingRecords.h"

class HeadDepthMask : public HeadDepthMaskStage {
 public:
  // Processing size from the set-up record, the three keys (missing: std::out_of_range, malformed
  // or an invalid_depth outside 16 bits: boost::bad_lexical_cast).
  HeadDepthMask(const vmo::SetupInfo& setup, const ParamMap& params);

  // Every source must hold the processing size from its top-left corner (the label map CV_32SC1,
  // the depths and the infrared CV_16SC1; the infrared may be empty, which empties its crop) and
  // the processed depth must have the label map's size; otherwise std::invalid_argument before
  // anything is written.
  void Update(const cv::Mat& labelMap, const cv::Mat& alignedDepth, const cv::Mat& processedDepth,
              const cv::Mat& alignedInfrared, const std::list<UserTrack>& tracks, cv::Mat& croppedLabelMap,
              cv::Mat& croppedAlignedDepth, cv::Mat& croppedProcessedDepth, cv::Mat& croppedAlignedInfrared,
              std::vector<vmo::userInfo>& users) override;

  // 255 on the head piece of the last single-user extraction, sized like its window.
  const cv::Mat& HeadMask() const { return headMask_; }

 private:
  void CheckSources(const cv::Mat& labelMap, const cv::Mat& alignedDepth, const cv::Mat& processedDepth,
                    const cv::Mat& alignedInfrared) const;
  void CopyWindow(const cv::Mat& source, cv::Mat& destination) const;
  void BuildUserList(const std::list<UserTrack>& tracks, std::vector<vmo::userInfo>& users) const;
  bool UserFromTrack(const UserTrack& track, vmo::userInfo& user) const;
  void CopyDepthBox(const DepthBox& source, DepthBox& destination) const;
  void UpdateHeadDepth(std::vector<vmo::userInfo>& users, const cv::Mat& labelMap, const cv::Mat& processedDepth);
  // The widened head window of a single user, with headMask_ built over it.
  cv::Rect ExtractHeadPiece(const UserBox& head, const cv::Mat& processedDepth);

  int width_ = 0;
  int height_ = 0;
  int16_t invalidDepth_ = -2500;
  cv::Mat headMask_;
  bool extractHeadDepthMask_ = false;
  int componentThreshold_ = 100;
  // Reused by the head-piece extraction.
  cv::Mat windowDepth_;
  cv::Mat validMask_;
  cv::Mat pieceLabels_;
};
