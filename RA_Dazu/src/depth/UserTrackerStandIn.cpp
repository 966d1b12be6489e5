// Stand-in user tracker until the tracking stage joins the depth process: it tracks no one and
// changes nothing.
#include "depth/DepthStages.h"

namespace {

class UserTrackerStandIn : public UserTrackerStage {
 public:
  int Track(const cv::Mat&, const cv::Mat&, cv::Mat&, int, std::list<UserTrack>&, bool, cv::Point*, const cv::Mat*,
            const cv::Mat&, const vmo::WarpedUser*) override {
    return 0;
  }
  void SetUseWarpedUser(bool use) override { useWarpedUser_ = use; }

 private:
  bool useWarpedUser_ = false;
};

}  // namespace

std::unique_ptr<UserTrackerStage> CreateUserTracker(const vmo::SetupInfo&, const ParamMap&) {
  return std::make_unique<UserTrackerStandIn>();
}
