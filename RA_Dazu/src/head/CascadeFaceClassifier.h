// CascadeFaceClassifier: a FaceClassifier over OpenCV's Haar cascade classifier.
#pragma once

#include <opencv2/objdetect.hpp>

#include "head/FaceClassifier.h"

class CascadeFaceClassifier : public FaceClassifier {
 public:
  // Loads the cascade stored in `node` (cv::CascadeClassifier::read); false when it holds none,
  // and the classifier stays empty.
  bool Read(const cv::FileNode& node);

  bool Empty() const override { return classifier_.empty(); }
  void DetectMultiScale(const cv::Mat& image, std::vector<cv::Rect>& faces, double scaleFactor, int minNeighbors,
                        int flags, cv::Size minSize, cv::Size maxSize) override;

 private:
  cv::CascadeClassifier classifier_;
};
