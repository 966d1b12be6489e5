// Stand-in depth refiner until the real one joins the depth process: the label map stays as the
// pre-processor left it.
#include "depth/DepthStages.h"

namespace {

class DepthRefinerStandIn : public DepthRefinerStage {
 public:
  int Refine(const cv::Mat&, cv::Mat&, const std::list<UserTrack>&, const SceneHistoryStage&, const cv::Mat*,
             bool) override {
    return 0;
  }
};

}  // namespace

std::unique_ptr<DepthRefinerStage> CreateDepthRefiner(const vmo::SetupInfo&, const ParamMap&) {
  return std::make_unique<DepthRefinerStandIn>();
}
