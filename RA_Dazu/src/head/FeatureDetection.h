// FeatureDetection: finds a tracked user's torso, neck and head in the label map and reports the
// head box when the body has human proportions.
#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <vector>

#include "head/FeatureDetectionBase.h"

struct blob;

// One run of user pixels along a row; first and last are columns of user pixels.
struct RowSegment {
  int32_t first = 0;
  int32_t last = 0;
  int32_t row = 0;
};

class FeatureDetection : public FeatureDetectionBase {
 public:
  // The base's geometry and keys, then the row-segmentation and head-search keys.
  FeatureDetection(const vmo::SetupInfo& setup, const ParamMap& params);
  ~FeatureDetection() {}

  // `depth` CV_16SC1 mm and `labels` CV_32SC1, both of the detector's image size; `user` the
  // user's label and `userBlob` its statistics (its box is clipped to the maps). Only frame mode 0
  // searches; any other mode returns false and writes nothing. Otherwise `head` is reset (found
  // false, empty first box; its second box is left alone) and, when every test passes, gets the
  // head box; `detail` and `detailFound` then receive the whole search result. A non-empty
  // `texture` (CV_8UC1, same size) adds the texture test when the parameters enable it.
  bool FindHead(const cv::Mat& depth, int frameMode, const cv::Mat& labels, int32_t user, const blob& userBlob,
                FeatureRecord& head, BodyGeometry* detail = nullptr, bool* detailFound = nullptr,
                const cv::Mat& texture = cv::Mat());

  // The steps of the search, each returning 0 or a test number; `depth` and `labels` as for
  // FindHead. They read nothing outside the maps, but only FindHead clips the blob's start points.
  int FindTorsoAndNeck(const cv::Mat& depth, const cv::Mat& labels, int32_t user, const blob& userBlob,
                       BodyGeometry& body);
  int ScanTorsoAndNeck(const cv::Mat& depth, const cv::Mat& labels, int32_t user, const blob& userBlob, int x0, int y0,
                       BodyGeometry& body) const;
  // The row's runs of user pixels over columns userBlob.left..userBlob.right-1, nearer objects in
  // front of the body merged into the body's segment.
  void GetRowSegments(const cv::Mat& depth, const cv::Mat& labels, int32_t user, const blob& userBlob, int y,
                      std::vector<RowSegment>& segments) const;
  int FindHeadBox(const cv::Mat& depth, const cv::Mat& labels, int32_t user, const blob& userBlob,
                  BodyGeometry& body) const;
  // The row the head search starts from. A head on square shoulders passes the neck test only
  // where the trapezoid down to the torso is mostly head, about its widest row; the head's bottom is
  // then where it stops narrowing below that row (its chin), so that the head is measured whole. A
  // neck row with only neck and shoulders below it stays.
  int HeadBottomRow(const cv::Mat& depth, const cv::Mat& labels, int32_t user, const BodyGeometry& body, int blobLeft,
                    int blobRight) const;

  // The start modes in the order the next search tries them: 0 the blob's bottom row, 1 its mean
  // row, 2 a quarter of its height above the bottom.
  const std::array<int, 3>& StartOrder() const { return startOrder_; }

 private:
  std::array<int, 3> startOrder_{0, 1, 2};
  int32_t rowMaxGap_;
  int16_t segmentDepthGap_;
  int32_t headVerticalSegmentMaxLength_;
  int32_t headHorizontalSegmentMaxGap_;
  bool headCheckTextureEnable_;
};
