// FaceStabilizer: what the face tracker needs of its feature-point aligner, so tests can script it.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core/mat.hpp>

#include "ue/ParamMap.h"

class FaceStabilizer {
 public:
  virtual ~FaceStabilizer() = default;
  // Answers as VideoStabilizer: 1 reference taken, 2 too few points, 4 aligned, 8 not aligned.
  virtual int Process(const cv::Mat& image, const cv::Mat& mask) = 0;
  virtual int Reset(const cv::Mat& image, const cv::Mat& mask) = 0;
  virtual bool IsTracking() const = 0;
  // 2 x 3 CV_32F, current-frame positions onto the reference.
  virtual const cv::Mat& Transform() const = 0;
  virtual int Instability() const = 0;
};

// The production aligner: a VideoStabilizer built from `params` under `name`.
std::unique_ptr<FaceStabilizer> MakeVideoFaceStabilizer(const ParamMap& params, const std::string& name);
