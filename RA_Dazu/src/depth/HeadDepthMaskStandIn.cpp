// Stand-in head depth mask until the real one joins the depth process: the four window copies and
// one user record per active track, without the head depth statistics.
#include <algorithm>

#include "depth/DepthStages.h"
#include "depth/UserTrack.h"

namespace {

class HeadDepthMaskStandIn : public HeadDepthMaskStage {
 public:
  explicit HeadDepthMaskStandIn(const vmo::SetupInfo& setup) : width_(setup.colorWidth), height_(setup.colorHeight) {}

  void Update(const cv::Mat& labelMap, const cv::Mat& alignedDepth, const cv::Mat& processedDepth,
              const cv::Mat& alignedInfrared, const std::list<UserTrack>& tracks, cv::Mat& croppedLabelMap,
              cv::Mat& croppedAlignedDepth, cv::Mat& croppedProcessedDepth, cv::Mat& croppedAlignedInfrared,
              std::vector<vmo::userInfo>& users) override {
    CopyWindow(labelMap, croppedLabelMap);
    CopyWindow(alignedDepth, croppedAlignedDepth);
    CopyWindow(processedDepth, croppedProcessedDepth);
    CopyWindow(alignedInfrared, croppedAlignedInfrared);
    users.clear();
    for (const UserTrack& track : tracks) {
      if (!track.active) continue;
      vmo::userInfo user;
      if (UserFromTrack(track, user)) users.push_back(user);
    }
  }

 private:
  // The top-left processing-size window; a source without it (no infrared) gives an empty copy.
  void CopyWindow(const cv::Mat& source, cv::Mat& destination) const {
    if (source.rows < height_ || source.cols < width_) {
      destination.release();
      return;
    }
    source(cv::Rect(0, 0, width_, height_)).copyTo(destination);
  }

  // The track's blob clipped to the processing size; false when nothing of it is left.
  bool UserFromTrack(const UserTrack& track, vmo::userInfo& user) const {
    blob body = track.blob;
    body.right = std::min(body.right, width_ - 1);
    body.bottom = std::min(body.bottom, height_ - 1);
    if (!(body.left < body.right && body.top < body.bottom)) return false;
    body.UpdateDerived();
    user.id = track.id;
    user.body = body;
    user.head = ToUserPart(track.feature);
    user.flagA = track.is_new;
    user.flagB = track.became_active;
    user.sharedA = track.face_tracker;
    user.sharedB = track.hair_detection;
    return true;
  }

  int width_;
  int height_;
};

}  // namespace

std::unique_ptr<HeadDepthMaskStage> CreateHeadDepthMask(const vmo::SetupInfo& setup, const ParamMap&) {
  return std::make_unique<HeadDepthMaskStandIn>(setup);
}
