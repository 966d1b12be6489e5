// Stand-in region preparation until the real stage joins the depth process: the user pixels of the
// cropped label map are the foreground, everything else the background, of which the wall and
// unclaimed segments (labels 0 and 4) are definite; no finger is ever found.
#include "depth/DepthStages.h"

namespace {

class RegionPreparationStandIn : public RegionPreparationStage {
 public:
  void Prepare(const cv::Mat&, const cv::Mat&, const cv::Mat& labels, const cv::Mat&, const cv::Mat&,
               std::vector<vmo::userInfo>&, cv::Mat& foreground, cv::Mat& definiteBackground,
               cv::Mat& possibleForeground, cv::Mat& background, cv::Mat& fingers, bool) override {
    possibleForeground.setTo(0);
    fingers.setTo(0);
    if (labels.type() != CV_32SC1 || labels.size() != foreground.size()) {
      foreground.setTo(0);
      definiteBackground.setTo(0);
      background.setTo(255);
      return;
    }
    for (int y = 0; y < labels.rows; ++y) {
      const int32_t* label = labels.ptr<int32_t>(y);
      uint8_t* fg = foreground.ptr<uint8_t>(y);
      uint8_t* dbg = definiteBackground.ptr<uint8_t>(y);
      uint8_t* bg = background.ptr<uint8_t>(y);
      for (int x = 0; x < labels.cols; ++x) {
        const bool user = label[x] >= 5;
        fg[x] = user ? 255 : 0;
        bg[x] = user ? 0 : 255;
        dbg[x] = (label[x] == 0 || label[x] == 4) ? 255 : 0;
      }
    }
  }

  const cv::Mat* NodeWeightAddition() const override { return nullptr; }
};

}  // namespace

std::unique_ptr<RegionPreparationStage> CreateRegionPreparation(const vmo::SetupInfo&, const ParamMap&) {
  return std::make_unique<RegionPreparationStandIn>();
}
