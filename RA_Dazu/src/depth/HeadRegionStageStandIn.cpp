// Stand-in head region stage until the real one joins the depth process: an HDR frame takes the
// reference frame's result mask as its foreground and the rest as background, nothing definite.
#include <opencv2/core.hpp>

#include "depth/DepthStages.h"

namespace {

class HeadRegionStageStandIn : public HdrRegionStage {
 public:
  void StoreReference(const cv::Mat& referenceColour, const cv::Mat& labels) override {
    labels.copyTo(storedLabels_);
    referenceColour.copyTo(storedColour_);
  }

  int ProcessHdrFrame(const cv::Mat&, const cv::Mat& referenceMask, const vmo::FrameMode&,
                      std::vector<vmo::userInfo>&, cv::Mat& foreground, cv::Mat& definiteBackground,
                      cv::Mat& possibleForeground, cv::Mat& background, const cv::Mat&) override {
    definiteBackground.setTo(0);
    possibleForeground.setTo(0);
    if (referenceMask.type() != CV_8UC1 || referenceMask.rows < foreground.rows ||
        referenceMask.cols < foreground.cols) {
      foreground.setTo(0);
      background.setTo(255);
      return 0;
    }
    const cv::Mat window = referenceMask(cv::Rect(0, 0, foreground.cols, foreground.rows));
    cv::compare(window, 0, foreground, cv::CMP_NE);
    cv::compare(window, 0, background, cv::CMP_EQ);
    return 0;
  }

 private:
  cv::Mat storedLabels_;
  cv::Mat storedColour_;
};

}  // namespace

std::unique_ptr<HdrRegionStage> CreateHeadRegionStage(const vmo::SetupInfo&, const ParamMap&) {
  return std::make_unique<HeadRegionStageStandIn>();
}
