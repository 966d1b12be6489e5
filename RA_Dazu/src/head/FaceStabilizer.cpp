// FaceStabilizer over the feature-point VideoStabilizer.
#include "head/FaceStabilizer.h"

#include "modules/VideoStabilizer.h"

namespace {

// Passes every call straight to an owned VideoStabilizer, so its answer codes, transform and
// instability reach the tracker unchanged. The class is local to this source file and is reached
// only through the factory below.
class VideoFaceStabilizer final : public FaceStabilizer {
 public:
  VideoFaceStabilizer(const ParamMap& params, const std::string& name) : stabilizer_(params, name) {}
  int Process(const cv::Mat& image, const cv::Mat& mask) override { return stabilizer_.Process(image, mask); }
  int Reset(const cv::Mat& image, const cv::Mat& mask) override { return stabilizer_.Reset(image, mask); }
  bool IsTracking() const override { return stabilizer_.IsTracking(); }
  const cv::Mat& Transform() const override { return stabilizer_.Transform(); }
  int Instability() const override { return stabilizer_.Instability(); }

 private:
  VideoStabilizer stabilizer_;
};

}  // namespace

// Each call builds a separate stabilizer, so trackers share no alignment state through it; the
// caller owns the result.
std::unique_ptr<FaceStabilizer> MakeVideoFaceStabilizer(const ParamMap& params, const std::string& name) {
  return std::make_unique<VideoFaceStabilizer>(params, name);
}
