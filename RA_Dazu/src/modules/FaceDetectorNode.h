// FaceDetectorNode: finds the largest frontal face in the colour plane and adds a person-shaped
// template (face, neck, shoulders, torso) around and below it to the node weights.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/NodeWeightModule.h"

namespace cv {
class CascadeClassifier;
}

class FaceDetectorNode : public NodeWeightModule {
public:
  // The chosen face: top = y, bottom = y + height, right = x + width, left = x.
  struct FaceBox {
    int32_t top = 0, bottom = 0, right = 0, left = 0;
    int32_t width = 0, height = 0;
  };

  // Floats "gamma" (2.0), "beta_fg" (500.0), "beta_bg" (0.0); the library's built-in frontal-face
  // cascade, so nothing is read from disk.
  explicit FaceDetectorNode(const ParamMap& params);
  // The same with the cascade read from `cascadePath`, which must be absolute. A missing,
  // relative or unreadable file leaves the node without a cascade (one log line): it adds nothing.
  FaceDetectorNode(const ParamMap& params, const std::string& cascadePath);
  ~FaceDetectorNode() override;

  void AddNodeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& weights) override;

  // Grey, equalised detection on an 8-bit BGR picture of the current image size; true when a face
  // was found (its box is then the face box).
  bool Detect(const cv::Mat& colour);
  // The largest detection (the first of equal areas) becomes the face box; false when none.
  bool ChooseFace(const std::vector<cv::Rect>& faces);
  // Writes the face box's template into the zeroed template.
  void FillTemplate();
  // Sizes the grey image, template and minimum face size for a picture; the template is zeroed.
  void SetImageSize(cv::Size size);

  bool CascadeLoaded() const { return cascadeLoaded_; }
  const FaceBox& Face() const { return face_; }
  const std::vector<cv::Rect>& Faces() const { return faces_; }
  cv::Size MinFaceSize() const;
  // image height x width, CV_32F.
  const cv::Mat& Template() const { return template_; }

  float beta_fg;
  float beta_bg;  // read for the parameter table; nothing uses it

protected:
  // The cascade's raw detections on the equalised grey picture (a seam for tests).
  virtual void RunCascade(const cv::Mat& grey, std::vector<cv::Rect>& faces);

private:
  FaceDetectorNode(const ParamMap& params, const std::string& source, bool fromMemory);
  void LoadCascade(const std::string& source, bool fromMemory);
  // Template values on rows [y0, y1) and columns [x0, x1), held to the picture.
  void FillBand(int64_t y0, int64_t y1, int64_t x0, int64_t x1, int32_t centre);

  uint64_t imageWidth_ = 0;
  uint64_t imageHeight_ = 0;
  uint64_t pixelCount_ = 0;
  bool cascadeLoaded_ = false;
  cv::Mat grey_;
  std::unique_ptr<cv::CascadeClassifier> classifier_;
  std::vector<cv::Rect> faces_;
  FaceBox face_;
  uint64_t minFaceWidth_ = 0;
  uint64_t minFaceHeight_ = 0;
  cv::Mat template_;
};
