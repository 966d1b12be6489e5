// FeatureDetectionBase: camera geometry, body-proportion parameters and the proportion tests shared
// by the depth head detector and the colour face detector.
#pragma once

#include <cstdint>
#include <opencv2/core/mat.hpp>

#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"
#include "users/TrackingRecords.h"

struct blob;

class FeatureDetectionBase {
 public:
  // The numbers the tests return; 0 is a pass.
  enum Result : int {
    kPass = 0,
    kNoTorso = 6,
    kTorsoOutside = 7,
    kTorsoShape = 8,
    kTorsoUser = 9,
    kNoNeck = 10,
    kNeckOutside = 11,
    kNeckHeightWidth = 12,
    kNeckWidth = 13,
    kNeckInsideTorso = 14,
    kNeckUser = 15,
    kNeckNonUser = 16,
    kNeckTorsoHeight = 18,
    kHeadOutside = 21,
    kHeadWidthMm = 22,
    kHeadHeightMm = 23,
    kHeadShape = 24,
    kHeadUser = 25,
    kHeadNonUser = 26,
    kHeadTexture = 27,
    kHeadTorsoWidth = 29,
    kHeadSize = 30,
    kUserSize = 31,
  };

  // Geometry from the set-up record (depth size, colour focal lengths) and the 26 proportion keys.
  // A missing or malformed key throws as the required readers do.
  FeatureDetectionBase(const vmo::SetupInfo& setup, const ParamMap& params);
  ~FeatureDetectionBase() {}

  // Each test returns 0 or the number of the first test that fails. `labels` is the CV_32SC1 label
  // map of the detector's image size; `user` the label of the user's pixels. The torso is the
  // torso box of `body` (rows torsoTop..torsoBottom-1, columns torsoBoxLeft..torsoBoxRight-1); the
  // neck is its neck fields.
  int CheckTorso(const cv::Mat& labels, int32_t user, const BodyGeometry& body) const;
  int CheckNeck(const cv::Mat& labels, int32_t user, const BodyGeometry& body) const;
  // `box` against the torso of `body`; millimetre sizes at the user's mean depth.
  int CheckHeadBox(const cv::Mat& labels, int32_t user, const blob& userBlob, const FeatureBox& box,
                   const BodyGeometry& body) const;
  // The size, shape and fill tests again on the found records, then the head and body shares.
  int CheckBody(const cv::Mat& labels, int32_t user, const blob& userBlob, const BodyGeometry& body) const;
  // Edge texture inside the head box of `body` on a CV_8UC1 image of the label map's size.
  int CheckHeadTexture(const cv::Mat& texture, const BodyGeometry& body) const;

  int Width() const { return width_; }
  int Height() const { return height_; }
  float Fx() const { return fx_; }
  float Fy() const { return fy_; }

 protected:
  // pixels x depth / focal, truncated and held to the 16-bit range.
  static int16_t MillimetreSize(int pixels, int32_t depth, float focal);

  int32_t width_;
  int32_t height_;
  int32_t pixelCount_;
  float fx_;
  float fy_;

  int32_t torsoStep_;
  int32_t minSegmentWidth_;
  float torso_;
  float neck_;
  int32_t neckStep_;
  int32_t maxGap_;
  int32_t minHeadWidth_;
  int32_t minHeadHeight_;
  int32_t maxHeadWidth_;
  int32_t maxHeadHeight_;
  float torsoWidthHeight_;
  float neckWidthHeight_;
  float headWidthHeight_;
  float neckTorsoHeight_;
  float headTorsoWidth_;
  float torsoUser_;
  float neckUser_;
  float neckNonUser_;
  float headUser_;
  float headNonUser_;
  float headSize_;
  float userSize_;
  int32_t headBox_;
  float neckWidth_;
  int32_t headTextureThreshold_;
  int32_t headTexturePercentageThreshold_;

 private:
  struct NeckCounts {
    int64_t user = 0;     // inside the trapezoid
    int64_t nonUser = 0;  // beside it, within the torso span
  };
  struct HeadCounts {
    int64_t user = 0;     // inside the box
    int64_t nonUser = 0;  // in the ring above and beside it
    int64_t ringArea = 0;
  };
  NeckCounts CountNeck(const cv::Mat& labels, int32_t user, const BodyGeometry& body) const;
  HeadCounts CountHead(const cv::Mat& labels, int32_t user, const FeatureBox& box) const;

  // One predicate per numbered test: true when the test fails.
  bool TorsoShapeFails(const BodyGeometry& body) const;
  bool TorsoUserFails(int64_t userCount, const BodyGeometry& body) const;
  bool NeckHeightWidthFails(const BodyGeometry& body) const;
  bool NeckTorsoHeightFails(const BodyGeometry& body) const;
  bool NeckWidthFails(const BodyGeometry& body) const;
  bool NeckInsideTorsoFails(const BodyGeometry& body) const;
  bool NeckUserFails(const NeckCounts& counts, const BodyGeometry& body) const;
  bool NeckNonUserFails(const NeckCounts& counts, const BodyGeometry& body) const;
  bool HeadWidthMmFails(const blob& userBlob, const FeatureBox& box, bool upperLimit) const;
  bool HeadHeightMmFails(const blob& userBlob, const FeatureBox& box, bool upperLimit) const;
  bool HeadShapeFails(const FeatureBox& box) const;
  bool HeadTorsoWidthFails(const FeatureBox& box, const BodyGeometry& body) const;
  bool HeadUserFails(const HeadCounts& counts, const FeatureBox& box) const;
  bool HeadNonUserFails(const HeadCounts& counts) const;
};
