// UserDepthMatcher: per-pixel comparison of the frame's depth with the background history and each user's moved depth model.
#include "legacy/UserDepthMatcher.h"

#include <opencv2/core/mat.hpp>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "legacy/DepthPixelHistory.h"
#include "legacy/PlaneChecks.h"
#include "legacy/DetectedUser.h"
#include "ue/UE_Config.h"

// Gives each pixel one label: -1 for no usable depth, 0 for background, 1 for depth that nothing
// explains, or the id of the user whose model fits best. Classify and Reclassify both end in
// Label, which differs only in how it sorts out pixels at the start. Label checks its inputs,
// gathers the users' models once, then weighs background against users pixel by pixel. Init must
// come first, and the histories must have its size.
void UserDepthMatcher::Init(int width, int height, const UE_Config* config) {
  CheckPlaneDimensions(width, height, "UserDepthMatcher");
  if (!config) throw std::invalid_argument("UserDepthMatcher: no configuration");
  config_ = config;
  width_ = width;
  height_ = height;
  pixelCount_ = width * height;
}

void UserDepthMatcher::Classify(const cv::Mat& depth, std::span<int32_t> labels, const DepthPixelHistory& history,
                                int userCount, const DetectedUser* users) const {
  Label(depth, labels, history, userCount, users, nullptr);
}

void UserDepthMatcher::Reclassify(const cv::Mat& depth, std::span<int32_t> labels, const DepthPixelHistory& history,
                                  int userCount, const DetectedUser* users, std::span<const int32_t> previous) const {
  CheckPlaneSize(previous.size(), width_, height_, "UserDepthMatcher::Reclassify", "previous labels");
  Label(depth, labels, history, userCount, users, previous.data());
}

namespace {
// One user's model, resolved once per frame.
struct UserModel {
  // The pointers are borrowed from the user's history, so a model is good only during the call
  // that built it.
  int32_t id;
  const int16_t* depth;
  const float* confidence;
  int64_t motionX, motionY;
  int16_t depthOffset;
};
}  // namespace

void UserDepthMatcher::Label(const cv::Mat& depth, std::span<int32_t> labels, const DepthPixelHistory& history,
                             int userCount, const DetectedUser* users, const int32_t* previous) const {
  const char* who = previous ? "UserDepthMatcher::Reclassify" : "UserDepthMatcher::Classify";
  if (!config_) throw std::logic_error(std::string(who) + " before Init");
  CheckDepthPlane(depth, width_, height_, who);
  CheckPlaneSize(labels.size(), width_, height_, who, "labels");
  if (history.Width() != width_ || history.Height() != height_)
    throw std::invalid_argument(std::string(who) + ": depth history of another size");
  // The models are built and checked before the first label is written, so an exception here
  // leaves the labels unchanged.
  std::vector<UserModel> models;
  if (userCount > 0) {
    for (const DetectedUser* u = users; u; u = u->next) {
      const UserDepthHistory& h = u->depthHistory;
      if (h.width != width_ || h.height != height_ || !h.depth || !h.confidence)
        throw std::invalid_argument(std::string(who) + ": user " + std::to_string(u->id) +
                                    " has a depth history of another size");
      // The model depth and its offset are added in 16 bits, as the history stores them.
      models.push_back({u->id, h.depth.get(), h.confidence.get(), u->motionX, u->motionY, int16_t(u->motionZ)});
    }
  }

  const int maxDepth = config_->depth_match_max_depth;
  const int tolerance = config_->depth_match_tolerance;
  const float threshold = config_->depth_match_confidence;
  const int16_t* stableDepth = history.StableDepth();
  const float* historyConfidence = history.Confidence();
  for (int y = 0; y < height_; ++y) {
    const int16_t* row = depth.ptr<int16_t>(y);
    for (int x = 0; x < width_; ++x) {
      const size_t i = size_t(y) * width_ + x;
      const int d = row[x];
      // With previous labels the depth range test is not applied: 0 and -1 are carried over, and
      // any other pixel is matched afresh.
      if (previous) {
        const int32_t p = previous[i];
        if (p == 0 || p == -1) {
          labels[i] = p;
          continue;
        }
      } else if (d <= 0 || d > maxDepth) {
        labels[i] = -1;
        continue;
      }

      const float hc = historyConfidence[i];
      int hd = 0;
      bool background = false;
      // A background depth with too little confidence counts as unknown, so it can neither claim
      // the pixel nor compete with a user.
      if (hc >= threshold) {
        hd = std::abs(d - stableDepth[i]);
        background = hd < tolerance;
      }

      const UserModel* chosen = nullptr;
      float best = 0.0f;
      for (const UserModel& m : models) {
        // Looks back to where the point was in the model: with a motion of 8, column 100 reads
        // column 92. Positions outside the picture use the nearest edge pixel.
        const int64_t mx = std::clamp<int64_t>(x - m.motionX, 0, width_ - 1);
        const int64_t my = std::clamp<int64_t>(y - m.motionY, 0, height_ - 1);
        const size_t at = size_t(my) * width_ + size_t(mx);
        const float mc = m.confidence[at];
        if (mc < threshold) continue;
        const int16_t predicted = int16_t(m.depth[at] + m.depthOffset);
        const int ud = std::abs(int(int16_t(d - predicted)));
        if (ud >= tolerance) continue;
        // Dividing by confidence makes a weakly known depth count as farther off. On equal scores
        // the user earlier in the list stays chosen.
        const float score = float(ud) / mc;
        if (!chosen || score < best) {
          chosen = &m;
          best = score;
        }
      }

      if (chosen)
        labels[i] = background && best > float(hd) / hc ? 0 : chosen->id;
      else
        labels[i] = background ? 0 : 1;
    }
  }
}
