// FeatureDetectionColor: finds a frontal face in the upper half of a tracked user's box with the
// built-in face cascade, within face sizes given in mm at the user's depth.
#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <string>
#include <vector>

#include "head/FaceClassifier.h"
#include "head/FeatureDetectionBase.h"

struct blob;

class FeatureDetectionColor : public FeatureDetectionBase {
 public:
  // The base's geometry and keys, the face keys, and the built-in cascade.
  FeatureDetectionColor(const vmo::SetupInfo& setup, const ParamMap& params);
  // Test seam: runs `classifier` in place of the built-in cascade.
  FeatureDetectionColor(const vmo::SetupInfo& setup, const ParamMap& params,
                        std::unique_ptr<FaceClassifier> classifier);
  ~FeatureDetectionColor();

  // A cascade classifier read from the XML text `xml` held in memory. A text that cannot be opened
  // logs "Error loading face classifier!" and one without a readable cascade "Error reading face
  // data!"; the classifier then stays empty.
  static std::unique_ptr<FaceClassifier> LoadCascade(const std::string& xml);

  // `grey` an 8-bit single-channel picture aligned with `labels` (CV_32SC1, same size). On true the
  // first box and found flag of `face` hold the face; on false `face` is untouched.
  bool DetectFace(const cv::Mat& grey, const cv::Mat& labels, int32_t user, const blob& userBlob, FeatureRecord& face);

 private:
  std::unique_ptr<FaceClassifier> classifier_;
  std::vector<cv::Rect> faces_;
  float cascadeScale_;
  int32_t cascadeNeighbor_;
  int32_t facePercentage_;
  int32_t faceMinSize_;
  int32_t maxWidthMm_;
  int32_t maxHeightMm_;
  int32_t minWidthMm_;
  int32_t minHeightMm_;
};
