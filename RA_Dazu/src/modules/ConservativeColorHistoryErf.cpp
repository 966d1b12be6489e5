// ConservativeColorHistoryErf: the shake gate and learning from the sure regions.
#include "modules/ConservativeColorHistoryErf.h"

#include <opencv2/core.hpp>

#include "ue/ParamReaders.h"
#include "vmolog.h"

namespace {

// Learns colour history from the sure parts of the signed region and holds back while the camera
// seems to move. UpdateHistory first checks that the inputs fit the history, then asks
// CheckCameraShaking, and goes on to LearnFromSignedRegion if the answer is false. The shake check
// is more than a test: before it answers true it has cleared or halved count_.
vmo::logapi::Logger gConservativeColorHistoryErfLog("ConservativeColorHistoryErf");

}  // namespace

ConservativeColorHistoryErf::ConservativeColorHistoryErf(const std::string& name, const ParamMap& params,
                                                         ColorTransform transform)
    : ColorHistoryErf(name, params, transform), detector_(params) {
  enable_camera_shaking_detection = GetBoolParam(params, "enable_camera_shaking_detection", false);
  shaking_confidence_to_disable_update_weight =
      GetDoubleParam(params, "shaking_confidence_to_disable_update_weight", 0.35);
}

void ConservativeColorHistoryErf::Reset() { ResetCounts(); }

bool ConservativeColorHistoryErf::CheckCameraShaking(const cv::Mat& signedRegion) {
  if (!enable_camera_shaking_detection) return false;
  double confidence = 0.0;
  // The detector also writes confidence, which the milder test below reads when no shake is
  // reported: with the default of 0.35, a confidence of 0.4 halves the counts and 0.3 leaves them
  // alone.
  if (detector_.DetectCameraShaking(signedRegion, variance_, count_, confidence)) {
    count_.setTo(cv::Scalar(0));
    detector_.Restart();
    return true;
  }
  if (confidence > shaking_confidence_to_disable_update_weight) {
    cv::divide(count_, cv::Scalar::all(2), count_);  // rounded to the nearest
    return true;
  }
  return false;
}

void ConservativeColorHistoryErf::UpdateHistory(const vmo::Frame& frame) {
  if (!CanUpdateHistory()) return;
  const cv::Mat& colour = ColorInput(frame);
  const cv::Mat& signedRegion = SignedRegionInput(frame);
  if (!HistoryFits(colour.size()) || signedRegion.size() != colour.size() || colour.type() != CV_8UC3 ||
      signedRegion.type() != CV_32FC1) {
    VMOLOG(gConservativeColorHistoryErfLog, 3, name << " learns nothing from a frame that does not fit its history");
    return;
  }
  if (CheckCameraShaking(signedRegion)) return;
  LearnFromSignedRegion(colour, signedRegion);
}
