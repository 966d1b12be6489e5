// Stand-in scene depth history until the real one joins the depth process: it learns nothing.
#include "depth/DepthStages.h"

namespace {

class SceneHistoryStandIn : public SceneHistoryStage {
 public:
  void Update(const cv::Mat&, const cv::Mat&, const std::list<UserTrack>&) override {}
};

}  // namespace

std::unique_ptr<SceneHistoryStage> CreateSceneHistory(const vmo::SetupInfo&, const ParamMap&) {
  return std::make_unique<SceneHistoryStandIn>();
}
