// FaceClassifier: the multi-scale face classifier the colour face detector runs; tests script it.
#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <vector>

class FaceClassifier {
 public:
  virtual ~FaceClassifier() = default;

  // True while no classifier is loaded; such a classifier finds nothing.
  virtual bool Empty() const = 0;
  // Faces in `image` between `minSize` and `maxSize`, in the image's coordinates, with the
  // arguments of cv::CascadeClassifier::detectMultiScale.
  virtual void DetectMultiScale(const cv::Mat& image, std::vector<cv::Rect>& faces, double scaleFactor,
                                int minNeighbors, int flags, cv::Size minSize, cv::Size maxSize) = 0;
};
