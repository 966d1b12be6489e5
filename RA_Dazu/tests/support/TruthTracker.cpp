// Test support: the scripted user tracker.
#include "TruthTracker.h"

#include <algorithm>
#include <map>

#include "depth/UserTrack.h"

namespace depth_test {

// Replaces detection by copying known labels: Track gathers one blob per person id while writing
// the labels, then brings the track list in line with those ids. It returns 0 and ignores the
// other inputs. The truth stays in force until SetTruth is called again.
TruthTracker::TruthTracker(const vmo::SetupInfo& setup, const ParamMap& params) : setup_(setup), params_(params) {}

int TruthTracker::Track(const cv::Mat& depth, const cv::Mat&, cv::Mat& labels, int, std::list<UserTrack>& tracks,
                        bool, cv::Point*, const cv::Mat*, const cv::Mat&, const vmo::WarpedUser*) {
  ++calls_;
  std::map<int32_t, blob> people;
  if (!truth_.empty()) {
    for (int y = 0; y < labels.rows; ++y) {
      const int32_t* truth = truth_.ptr<int32_t>(y);
      const int16_t* d = depth.ptr<int16_t>(y);
      int32_t* label = labels.ptr<int32_t>(y);
      for (int x = 0; x < labels.cols; ++x) {
        // Other pixels keep the label they came with.
        if (truth[x] < 5) continue;
        label[x] = truth[x];
        auto [it, added] = people.try_emplace(truth[x]);
        blob& b = it->second;
        // The first pixel sets the bounds, so they do not depend on the blob's defaults.
        if (added) {
          b.top = b.bottom = y;
          b.left = b.right = x;
          b.minDepth = b.maxDepth = d[x];
        }
        ++b.pixelCount;
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
        b.minDepth = std::min(b.minDepth, d[x]);
        b.maxDepth = std::max(b.maxDepth, d[x]);
        b.sum0 += x;
        b.sum1 += y;
        b.sumDepth += d[x];
      }
    }
  }
  for (UserTrack& track : tracks) track.is_new = false;
  // Tracks whose person is gone are dropped before matching; an empty truth drops them all.
  tracks.remove_if([&](const UserTrack& track) { return !people.count(track.id); });
  for (auto& [id, b] : people) {
    auto it = std::find_if(tracks.begin(), tracks.end(), [id = id](const UserTrack& t) { return t.id == id; });
    UserTrack& track = it != tracks.end() ? *it : AppendUserTrack(setup_, params_, tracks);
    track.id = id;
    b.UpdateDerived();
    track.blob = b;
    // Must be read before active is set, or it would be false every time.
    track.became_active = !track.active;
    track.active = true;
  }
  return 0;
}

}  // namespace depth_test
