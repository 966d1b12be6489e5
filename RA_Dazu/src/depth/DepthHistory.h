// DepthHistory: the depth of the static scene behind the users, learnt per pixel with a confidence.
//
// Only pixels farther than the nearest tracked user (plus an offset) are learnt, and only while
// someone is tracked. A depth that stays put for a few frames becomes background, whose
// confidence then moves by a fixed step per frame; a new user clears the background around their
// pixels where it lies at or in front of them, so a person who stood still is not kept as scene.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "depth/DepthStages.h"
#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"

class DepthHistory : public SceneHistoryStage {
 public:
  // Planes of the set-up record's depth size, the keys read, all planes zero. A missing key throws
  // std::out_of_range, a malformed one boost::bad_lexical_cast.
  DepthHistory(const vmo::SetupInfo& setup, const ParamMap& params);

  void Allocate(int width, int height);
  // The ten keys, then Reset.
  void ReadParams(const ParamMap& params);
  void Reset();

  // One frame: `depth` CV_16SC1 and `labels` CV_32SC1, both of the history's size, else
  // std::invalid_argument before anything changes.
  void Update(const cv::Mat& depth, const cv::Mat& labels, const std::list<UserTrack>& tracks) override;
  // The per-pixel step with learning threshold `threshold` (same plane rules as Update).
  void UpdatePixels(const cv::Mat& depth, const cv::Mat& labels, int16_t threshold);
  // Clears the background near the pixels labelled `id` in rows top..bottom-1 and columns
  // left..right-1 (clipped to the image) where it lies within depth_history_difference of the
  // pixel's depth or in front of it.
  void ClearNearUser(const cv::Mat& depth, const cv::Mat& labels, int32_t id, int top, int bottom, int left,
                     int right);
  // The learning threshold of a frame: the nearest track's mean depth plus the offset, held to
  // 16 bits; 32767 without tracks.
  int16_t LearningThreshold(const std::list<UserTrack>& tracks) const;

  cv::Size PlaneSize() const override { return cv::Size(width_, height_); }
  const int16_t* BackgroundDepth() const override { return backgroundDepth_.data(); }
  const float* BackgroundConfidence() const override { return backgroundConfidence_.data(); }
  const int16_t* AverageDepth() const { return averageDepth_.data(); }
  const uint32_t* StableCount() const { return stableCount_.data(); }
  const uint8_t* AverageValid() const { return averageValid_.data(); }
  const uint8_t* BackgroundValid() const { return backgroundValid_.data(); }

 private:
  void CheckPlanes(const cv::Mat& depth, const cv::Mat& labels, const char* operation) const;
  void Weaken(size_t i);
  void Clear(size_t i);

  int width_ = 0;
  int height_ = 0;
  size_t pixelCount_ = 0;
  std::vector<int16_t> averageDepth_;
  std::vector<uint32_t> stableCount_;
  std::vector<uint8_t> averageValid_;
  std::vector<int16_t> backgroundDepth_;
  std::vector<float> backgroundConfidence_;
  std::vector<uint8_t> backgroundValid_;

  int16_t updateOffset_ = 100;
  int16_t difference_ = 150;
  uint32_t maxAge_ = 200;
  int32_t updateAge_ = 10;
  uint32_t trustedAge_ = 2;
  uint32_t maxTrustedAge_ = 200;
  float bgConfidence_ = 0.05f;
  float userConfidence_ = 0.25f;
  float baseConfidence_ = 0.25f;
  int32_t clearWindow_ = 5;
};
